// Feeds arbitrary addresses to the check of a clicked link: a link in a reply is outside input. No
// address may crash it, and what it hands on opens unchanged when checked again (no header that
// attaches a file survives, however it was spelt).
#include "widgets/linkopening.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QUrl> opened = Markdown::linkToOpen(QUrl(text));
    if (opened) {
        const std::optional<QUrl> again = Markdown::linkToOpen(*opened);
        if (!again || *again != *opened)
            std::abort();
    }
    return 0;
}
