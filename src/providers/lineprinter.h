#pragma once

#include <QByteArrayView>
#include <QStringView>
#include <QString>

// Prints lines that may carry megabytes of text (whole request and reply bodies and the
// descriptions of their parts) through Log::print. Each line is composed in one buffer that keeps
// its capacity from line to line, and ASCII text is widened directly into it, so a large body is
// neither copied twice per line nor allocated and paged in afresh for every line.
class LinePrinter final
{
public:
    // `source` is the text the printed slices come from; knowing once that it is ASCII spares a
    // check per line.
    explicit LinePrinter(QByteArrayView source = {});

    // Prints `prefix` followed by the UTF-8 text `utf8`.
    void print(QStringView prefix, QByteArrayView utf8);
    // The same, with "no data" in place of text that is not valid UTF-8.
    void printBody(QStringView prefix, QByteArrayView body);

    static bool isAscii(QByteArrayView text);

private:
    bool m_sourceIsAscii = false;
    QString m_line;
};
