// Feeds arbitrary status codes and bodies to the chat-completions reply reader.
#include "foundation/apperror.h"
#include "providers/openaireply.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int status = size > 0 && data[0] == 'X' ? 500 : 200;
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        OpenAIReply::read(status, body);
        if (status != 200)
            __builtin_trap();
    } catch (const AppError &) {}
    return 0;
}
