#pragma once

#include <QByteArray>

#include <functional>

// Text of a PDF document, page by page through poppler. quillwright-pdftext reads PDFs with it in
// a process of its own (see PdfExtraction). Safe to call from any thread.
namespace PDFHandler {
// Reads the pages one at a time, first to last, on the calling thread: `opened` gets the page
// count, then `page` each page's text as UTF-8 ("" for a page that cannot be read). False for
// bytes that do not open as a PDF (damaged, or locked by a password).
bool readPages(const QByteArray &data, const std::function<void(int pages)> &opened,
               const std::function<void(const QByteArray &utf8)> &page);
} // namespace PDFHandler
