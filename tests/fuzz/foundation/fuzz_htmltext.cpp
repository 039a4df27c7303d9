// Feeds arbitrary bytes to the HTML-to-text reader: a fetched page is outside input, and no page
// may crash, hang or overrun the reader (the sanitizers watch every run).
#include "foundation/htmltext.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray html = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QString> text = HtmlText::toPlainText(html);
    // Every result is valid text: converting it back must not trip over broken surrogates.
    if (text)
        (void)text->toUtf8();
    return 0;
}
