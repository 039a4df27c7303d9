// Feeds arbitrary bytes to the PDF text reader: a copied PDF is outside input, and no document may
// crash or overrun the reader (the sanitizers watch every run). Both ways of reading are driven:
// the whole text, and page by page as quillwright-pdftext reads it; they must agree.
#include "pdf/pdfhandler.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray pdf = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString whole = PDFHandler::extractText(pdf);
    QByteArray paged;
    int pages = -1;
    int seen = 0;
    const bool opened = PDFHandler::readPages(
        pdf, [&pages](int count) { pages = count; },
        [&paged, &seen](const QByteArray &utf8) {
            paged += utf8;
            ++seen;
        });
    if (opened && (seen != pages || QString::fromUtf8(paged) != whole))
        __builtin_trap();
    if (!opened && !whole.isEmpty())
        __builtin_trap();
    return 0;
}
