#pragma once

#include "foundation/limits.h"

#include <QByteArrayView>
#include <QStringView>

// Prints lines that carry text from a request or a reply (whole bodies and the descriptions of
// their parts). Each line shows at most Limits::logBodyBytes of its text, and one printer (one
// request or reply) at most Limits::logBodyBudget over all its lines; what is cut is replaced by the
// number of bytes left out. Text goes out as the UTF-8 bytes it already is, neither widened to
// UTF-16 nor copied.
class LinePrinter final
{
public:
    explicit LinePrinter(qsizetype budget = Limits::logBodyBudget)
        : m_budget(budget)
    {}

    // Prints `prefix` followed by the UTF-8 text `utf8`.
    void print(QStringView prefix, QByteArrayView utf8);
    // The same, with "no data" in place of text that is not valid UTF-8.
    void printBody(QStringView prefix, QByteArrayView body);

    // The longest start of `utf8`, at most `limit` bytes, that ends on a character boundary.
    static qsizetype cutAt(QByteArrayView utf8, qsizetype limit);

private:
    qsizetype m_budget;
};
