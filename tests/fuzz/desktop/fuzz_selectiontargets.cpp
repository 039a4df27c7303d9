// Feeds arbitrary bytes to the reader of the clipboard content that quillwright-clipkeeper takes
// through its standard input. What it accepts must come out of serialize() as it went in.
#include "desktop/selectiontargets.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<SelectionTargets> parsed = SelectionTargets::parse(input, 1024 * 1024);
    if (!parsed)
        return 0;
    if (parsed->byteCount() > 1024 * 1024)
        std::abort();
    const std::optional<SelectionTargets> again = SelectionTargets::parse(parsed->serialize(), 1024 * 1024);
    if (!again || !(*again == *parsed))
        std::abort();
    return 0;
}
