// Feeds arbitrary bytes to the PDF text reader that quillwright-pdftext runs: a copied PDF is
// outside input, and no document may crash or overrun the reader (the sanitizers watch every run).
// A document that opens gives the text of exactly as many pages as it announced; one that does not
// gives none.
#include "pdf/pdfhandler.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray pdf = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    int pages = -1;
    int seen = 0;
    qsizetype bytes = 0;
    const bool opened = PDFHandler::readPages(
        pdf, [&pages](int count) { pages = count; },
        [&seen, &bytes](const QByteArray &utf8) {
            bytes += utf8.size();
            ++seen;
        });
    if (opened && (pages < 0 || seen != pages))
        __builtin_trap();
    if (!opened && (pages != -1 || seen != 0 || bytes != 0))
        __builtin_trap();
    return 0;
}
