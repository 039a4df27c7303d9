#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <vector>

// Writes JSON request bodies straight into one buffer. Media payloads are base64-encoded in place,
// so a body with a 64 MiB video costs one allocation of the body's size and one pass over the
// bytes, instead of the text copies a QJsonObject would make.
class JsonBody final
{
public:
    // Appends JSON syntax or numbers exactly as given.
    JsonBody &raw(QByteArrayView json);
    // Appends a JSON string holding `text`.
    JsonBody &string(QStringView text);
    // Appends a JSON string holding the base64 text of `bytes`, which must outlive build().
    JsonBody &base64(QByteArrayView bytes);

    QByteArray build() const;

private:
    static void appendString(QByteArray &out, QStringView text);

    struct Piece
    {
        QByteArray text;
        QByteArrayView payload;
        bool isPayload = false;
    };
    std::vector<Piece> m_pieces;
};
