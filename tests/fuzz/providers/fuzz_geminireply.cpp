// Feeds arbitrary status codes and bodies to the Gemini reply reader.
#include "fuzzsupport.h"
#include "platform/apperror.h"
#include "providers/geminireply.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int statuses[] = {200, 200, 200, 200, 201, 400, 429, -1};
    const int status = size > 0 ? statuses[data[0] % 8] : 200;
    const QByteArray body = size > 0 ? QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1))
                                     : QByteArray();
    GeminiReply::Hooks hooks;
    hooks.createPlaceholderImage = [](const QString &prompt) { return std::optional<QByteArray>(prompt.toUtf8()); };
    hooks.generateRealImage = [](const QString &) { return std::optional<QByteArray>(); };
    hooks.readImageUrl = [](const QUrl &url) -> std::optional<QByteArray> {
        if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
            __builtin_trap(); // only web addresses may ever be read
        if (url.path().endsWith(QLatin1String(".png")))
            return QByteArray("png");
        return std::nullopt;
    };
    try {
        const AIResponse response = GeminiReply::read(status, body, hooks);
        if (status != 200)
            __builtin_trap(); // an error status never gives a reply
    } catch (const AppError &) {
    }
    return 0;
}
