#include "pdfhandler.h"

#include <QThread>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <climits>
#include <future>
#include <memory>
#include <vector>

namespace {

// Documents of at least this many pages are read by several threads, each with its own
// document over the same bytes (a poppler document is not safe to share between threads).
constexpr int kPagesPerThread = 16;
constexpr int kMaxThreads = 8;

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

QString pagesText(const poppler::document &document, int first, int end)
{
    QString text;
    for (int i = first; i < end; ++i) {
        const poppler::byte_array utf8 = pageText(document, i);
        text += QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    }
    return text;
}

} // namespace

namespace PDFHandler {

QString extractText(const QByteArray &data)
{
    if (data.isEmpty() || data.size() > INT_MAX)
        return QString();
    const std::unique_ptr<poppler::document> document = open(data);
    if (!document)
        return QString();
    const int pages = document->pages();
    const int threads = std::clamp(std::min(QThread::idealThreadCount(), pages / kPagesPerThread), 1, kMaxThreads);
    if (threads == 1)
        return pagesText(*document, 0, pages);

    const int chunk = (pages + threads - 1) / threads;
    std::vector<std::future<QString>> parts;
    for (int first = chunk; first < pages; first += chunk) {
        const int end = std::min(first + chunk, pages);
        parts.push_back(std::async(std::launch::async, [&data, first, end] {
            const std::unique_ptr<poppler::document> own = open(data);
            return own ? pagesText(*own, first, end) : QString();
        }));
    }
    QString text = pagesText(*document, 0, std::min(chunk, pages));
    for (std::future<QString> &part : parts)
        text += part.get();
    return text;
}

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
