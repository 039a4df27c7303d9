#include "pdfhandler.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <memory>

namespace PDFHandler {

QString extractText(const QByteArray &data)
{
    if (data.isEmpty() || data.size() > INT_MAX)
        return QString();
    // The document reads the bytes in place; `data` outlives it.
    std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(data.constData(), int(data.size())));
    if (!document || document->is_locked())
        return QString();
    QString text;
    const int pages = document->pages();
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        if (!page)
            continue;
        // Reading order, as pdftotext gives it by default.
        const poppler::byte_array utf8 =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        text += QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    }
    return text;
}

} // namespace PDFHandler
