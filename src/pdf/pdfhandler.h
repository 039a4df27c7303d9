#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Text of a PDF document, page by page through poppler, pages joined without separator. "" for
// bytes that do not open as a PDF (damaged, or locked by a password). Safe to call from any thread.
namespace PDFHandler {
QString extractText(const QByteArray &data);
// The same text read one page at a time, first to last, on the calling thread: `opened` gets the
// page count, then `page` each page's text as UTF-8. False for bytes that do not open as a PDF.
bool readPages(const QByteArray &data, const std::function<void(int pages)> &opened,
               const std::function<void(const QByteArray &utf8)> &page);
} // namespace PDFHandler
