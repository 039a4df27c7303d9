/*
 * Builds a JSON body as a list of pieces, runs of ready text and views of bytes still to be
 * base64-encoded, then writes them all into one buffer sized in advance. raw and string extend the
 * last text piece, and base64 wraps a payload piece between two quote pieces. Pieces therefore
 * alternate between text and payload in call order.
 */
#include "jsonbody.h"

#include "foundation/base64.h"

#include <cstring>

JsonBody &JsonBody::raw(QByteArrayView json)
{
    // A payload piece is never appended to, so text that follows it starts a new piece.
    if (m_pieces.empty() || m_pieces.back().isPayload)
        m_pieces.push_back(Piece{});
    m_pieces.back().text.append(json);
    return *this;
}

JsonBody &JsonBody::string(QStringView text)
{
    if (m_pieces.empty() || m_pieces.back().isPayload)
        m_pieces.push_back(Piece{});
    appendString(m_pieces.back().text, text);
    return *this;
}

JsonBody &JsonBody::base64(QByteArrayView bytes)
{
    raw("\"");
    m_pieces.push_back(Piece{{}, bytes, true});
    return raw("\"");
}

QByteArray JsonBody::build() const
{
    // The first pass sizes the buffer exactly, so the second writes each byte once with no
    // reallocation.
    qsizetype total = 0;
    for (const Piece &piece : m_pieces)
        total += piece.isPayload ? Base64::encodedSize(piece.payload.size()) : piece.text.size();
    QByteArray body(total, Qt::Uninitialized);
    char *out = body.data();
    for (const Piece &piece : m_pieces) {
        if (piece.isPayload) {
            out = Base64::encodeInto(piece.payload, out);
        } else {
            std::memcpy(out, piece.text.constData(), size_t(piece.text.size()));
            out += piece.text.size();
        }
    }
    return body;
}

void JsonBody::appendString(QByteArray &out, QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + utf8.size() + 2);
    out.append('"');
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                const char escape[] = {'\\', 'u', '0', '0', hex[(c >> 4) & 0xf], hex[c & 0xf]};
                out.append(escape, sizeof escape);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}
