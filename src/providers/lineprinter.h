#pragma once

#include <QByteArrayView>
#include <QStringView>

// Prints lines that may carry megabytes of text (whole request and reply bodies and the
// descriptions of their parts). A large line goes out as the UTF-8 bytes it already is, so a body
// is neither widened to UTF-16 nor copied per line.
class LinePrinter final
{
public:
    // Prints `prefix` followed by the UTF-8 text `utf8`.
    void print(QStringView prefix, QByteArrayView utf8);
    // The same, with "no data" in place of text that is not valid UTF-8.
    void printBody(QStringView prefix, QByteArrayView body);
};
