#include "pdfhandler.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <memory>

namespace {

std::unique_ptr<poppler::document> open(const QByteArray &data)
{
    // The document reads the bytes in place; `data` outlives it.
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(data.constData(), int(data.size())));
    if (!document || document->is_locked())
        return nullptr;
    return document;
}

// One page's text as UTF-8, "" for a page that cannot be read.
poppler::byte_array pageText(const poppler::document &document, int index)
{
    std::unique_ptr<poppler::page> page(document.create_page(index));
    if (!page)
        return {};
    // Reading order, as pdftotext gives it by default.
    return page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
}

} // namespace

namespace PDFHandler {

bool readPages(const QByteArray &data, const std::function<void(int pages)> &opened,
               const std::function<void(const QByteArray &utf8)> &page)
{
    if (data.isEmpty() || data.size() > INT_MAX)
        return false;
    const std::unique_ptr<poppler::document> document = open(data);
    if (!document)
        return false;
    const int pages = document->pages();
    opened(pages);
    for (int i = 0; i < pages; ++i) {
        const poppler::byte_array utf8 = pageText(*document, i);
        page(QByteArray::fromRawData(utf8.data(), qsizetype(utf8.size())));
    }
    return true;
}

} // namespace PDFHandler
