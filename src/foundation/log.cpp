/*
 * Writes each line as UTF-8 to standard output and then passes it to the sink, if one is set; one
 * function-local mutex orders all writers and setSink.
 */
#include "log.h"

#include <cstdio>
#include <mutex>

namespace Log {
namespace {
std::mutex &logMutex()
{
    static std::mutex m;
    return m;
}
Sink &sink()
{
    static Sink s;
    return s;
}
} // namespace

void print(const QString &line)
{
    const QByteArray utf8 = line.toUtf8();
    // Held through the write, the newline, the flush and the sink call, so lines from different
    // threads never interleave and setSink cannot swap the sink mid-call.
    std::lock_guard lock(logMutex());
    std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (sink())
        sink()(line);
}

void printUtf8(QByteArrayView prefix, QByteArrayView text)
{
    std::lock_guard lock(logMutex());
    std::fwrite(prefix.data(), 1, static_cast<size_t>(prefix.size()), stdout);
    std::fwrite(text.data(), 1, static_cast<size_t>(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (sink())
        sink()(QString::fromUtf8(prefix) + QString::fromUtf8(text));
}

void setSink(Sink s)
{
    std::lock_guard lock(logMutex());
    sink() = std::move(s);
}

} // namespace Log
