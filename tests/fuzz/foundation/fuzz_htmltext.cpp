// Feeds arbitrary bytes to the HTML-to-text reader: a fetched page is outside input, and no page
// may crash, hang or overrun the reader (the sanitizers watch every run). Beyond that, the text
// stays within bounds of the page: its length is a small multiple of the page's, and a page of plain
// printable ASCII without markup reads as its own characters, only the white space changed.
#include "foundation/htmltext.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

bool isPlainPrintableAscii(const uint8_t *data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if ((c < 0x20 && !space) || c >= 0x7f || c == '<' || c == '&')
            return false;
    }
    return true;
}

QString withoutWhitespace(const QString &text)
{
    QString kept;
    for (const QChar c : text) {
        if (!c.isSpace())
            kept.append(c);
    }
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray html = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QString> text = HtmlText::toPlainText(html);
    if (!text)
        return 0;
    // Each byte gives at most one character (a byte that is not UTF-8 a replacement character), an
    // entity fewer characters than it has bytes, and the line breaks, tabs and bullets that stand
    // for tags fewer than the tag has ("<p>", "<li>").
    if (size_t(text->size()) > 2 * size + 16)
        __builtin_trap();
    if (isPlainPrintableAscii(data, size) && withoutWhitespace(*text) != withoutWhitespace(QString::fromLatin1(html)))
        __builtin_trap();
    return 0;
}
