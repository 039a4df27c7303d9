/*
 * Prints text lines cut to the per-line limit and to what remains of the printer's budget, each
 * cut landing on a UTF-8 character boundary.
 */
#include "lineprinter.h"

#include "foundation/log.h"

#include <algorithm>

using namespace Qt::StringLiterals;

qsizetype LinePrinter::cutAt(QByteArrayView utf8, qsizetype limit)
{
    if (utf8.size() <= limit)
        return utf8.size();
    // Example: for the bytes 61 C3 A9 ("aé") and limit 2, byte 2 is a continuation byte, so the
    // cut steps back to 1 and only "a" is shown.
    qsizetype cut = std::max<qsizetype>(limit, 0);
    // Step back over continuation bytes (10xxxxxx) to the start of the character that does not fit.
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

void LinePrinter::print(QStringView prefix, QByteArrayView utf8)
{
    const qsizetype shown = cutAt(utf8, std::min(Limits::logBodyBytes, m_budget));
    // Once the budget is spent, each later line shows none of its text, only the count of bytes
    // left out.
    m_budget -= shown;
    if (shown == utf8.size()) {
        Log::printUtf8(prefix.toUtf8(), utf8);
        return;
    }
    const QByteArray head = prefix.toUtf8() + utf8.first(shown).toByteArray();
    const QByteArray leftOut = "… (" + QByteArray::number(utf8.size() - shown) + " bytes left out)";
    Log::printUtf8(head, leftOut);
}

void LinePrinter::printBody(QStringView prefix, QByteArrayView body)
{
    if (body.isValidUtf8())
        print(prefix, body);
    else
        Log::print(prefix.toString() + u"no data"_s);
}
