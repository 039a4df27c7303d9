// Feeds arbitrary status codes and bodies to the Gemini reply parser.
#include "fuzzsupport.h"
#include "providers/geminireply.h"

#include <cstddef>
#include <cstdint>

namespace {

// Every address the parser hands out for reading is a web address.
void checkImageWork(const std::vector<GeminiReply::Step> &steps)
{
    for (const GeminiReply::Step &step : steps) {
        const auto *pointer = std::get_if<std::unique_ptr<const GeminiReply::ImageWork>>(&step.what);
        if (!pointer)
            continue;
        const GeminiReply::ImageWork *work = pointer->get();
        if (work->source == GeminiReply::ImageWork::Source::address) {
            const QString scheme = work->address.scheme();
            if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
                __builtin_trap();
        }
        checkImageWork(work->whenFound);
        checkImageWork(work->otherwise);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int statuses[] = {200, 200, 200, 200, 201, 400, 429, -1};
    const int status = size > 0 ? statuses[data[0] % 8] : 200;
    const QByteArray body =
        size > 0 ? QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1)) : QByteArray();
    const GeminiReply::Reading reading = GeminiReply::parse(status, body);
    // An error status never gives a reply.
    if (status != 200 && !reading.failure)
        __builtin_trap();
    checkImageWork(reading.topLevel);
    checkImageWork(reading.content);
    // The lines refer to the reply's bytes: reading them all must stay within the reading.
    size_t total = 0;
    for (const std::vector<GeminiReply::Step> *steps : {&reading.opening, &reading.topLevel, &reading.content})
        for (const GeminiReply::Step &step : *steps)
            if (const auto *line = std::get_if<GeminiReply::Line>(&step.what))
                total += size_t(qChecksum(line->text));
    return total == size_t(-1) ? 1 : 0;
}
