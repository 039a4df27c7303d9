// Feeds arbitrary clipboard content to the clipboard's readers: every format on the clipboard is
// chosen by the application that put it there. The input is a series of formats, each one byte
// naming the format, two bytes of length and the data.
#include "core/pasteboardreaders.h"
#include "desktop/pasteboard.h"

#include <QCoreApplication>
#include <QUrl>

#include <array>
#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

namespace {

const std::array kFormats{
    u"text/plain;charset=utf-8"_s, u"text/plain"_s, u"text/uri-list"_s,    u"x-special/gnome-copied-files"_s,
    u"application/pdf"_s,          u"video/mp4"_s,  u"video/x-matroska"_s, u"image/png"_s,
    u"image/x-unknown"_s,          u"text/html"_s,
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PasteboardContent content;
    size_t at = 0;
    while (at + 3 <= size) {
        const QString &format = kFormats[data[at] % kFormats.size()];
        const size_t length = std::min<size_t>(size - at - 3, size_t(data[at + 1]) | size_t(data[at + 2]) << 8);
        content.formats.append({format, QByteArray(reinterpret_cast<const char *>(data + at + 3), qsizetype(length))});
        at += 3 + length;
    }
    if (const std::optional<QString> text = content.text())
        (void)text->toUtf8();
    for (const QUrl &url : content.fileUrls()) {
        // Only local files are named.
        if (!url.isLocalFile())
            __builtin_trap();
    }
    (void)PasteboardReaders::readPDFData(content);
    (void)PasteboardReaders::readVideoData(content);
    (void)PasteboardReaders::readImageData(content);
    return 0;
}
