#include "lineprinter.h"

#include "platform/log.h"

#include <cstdint>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {
// Below this size a line is simply composed; the reused buffer pays off for large ones.
constexpr qsizetype kLargeLine = 64 * 1024;
} // namespace

LinePrinter::LinePrinter(QByteArrayView source)
    : m_sourceIsAscii(!source.isEmpty() && isAscii(source))
{
}

bool LinePrinter::isAscii(QByteArrayView text)
{
    const char *p = text.data();
    qsizetype n = text.size();
    uint64_t high = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        high |= word;
    }
    for (; n > 0; ++p, --n)
        high |= uint8_t(*p);
    return (high & 0x8080808080808080ULL) == 0;
}

void LinePrinter::print(QStringView prefix, QByteArrayView utf8)
{
    if (utf8.size() < kLargeLine) {
        Log::print(prefix.toString() + QString::fromUtf8(utf8));
        return;
    }
    m_line.resize(0); // keeps the capacity
    m_line.reserve(prefix.size() + utf8.size());
    m_line.append(prefix.data(), prefix.size());
    if (m_sourceIsAscii || isAscii(utf8))
        m_line.append(QLatin1StringView(utf8.data(), utf8.size()));
    else
        m_line.append(QString::fromUtf8(utf8));
    Log::print(m_line);
}

void LinePrinter::printBody(QStringView prefix, QByteArrayView body)
{
    if (body.isValidUtf8())
        print(prefix, body);
    else
        Log::print(prefix.toString() + u"no data"_s);
}
