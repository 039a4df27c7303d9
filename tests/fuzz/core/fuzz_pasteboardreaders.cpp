// Feeds arbitrary clipboard content to the clipboard's readers: every format on the clipboard is
// chosen by the application that put it there. The input is a series of formats, each one byte
// naming the format, two bytes of length and the data. Besides the sanitizers' watch: valid UTF-8
// text reads back byte for byte (CR LF as LF in plain text), named files are local, and what the
// media readers give is the data of one format of the input (or of a file it names), of its kind.
#include "core/pasteboardreaders.h"
#include "desktop/pasteboard.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <QUrl>

#include <array>
#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

namespace {

const std::array formats{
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
        const QString &format = formats[data[at] % formats.size()];
        const size_t length = std::min<size_t>(size - at - 3, size_t(data[at + 1]) | size_t(data[at + 2]) << 8);
        content.formats.append({format, QByteArray(reinterpret_cast<const char *>(data + at + 3), qsizetype(length))});
        at += 3 + length;
    }
    const auto validUtf8 = [](const QByteArray &bytes) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString decoded = decoder.decode(bytes); // the decoding runs when the result is taken
        return !decoder.hasError();
    };
    const std::optional<QString> text = content.text();
    if (const auto utf8 = content.data(u"text/plain;charset=utf-8"_s)) {
        if (!text || (validUtf8(*utf8) && text->toUtf8() != *utf8))
            __builtin_trap();
    } else if (const auto plain = content.data(u"text/plain"_s)) {
        if (!text || (validUtf8(*plain) && text->toUtf8() != QByteArray(*plain).replace("\r\n", "\n")))
            __builtin_trap();
    }
    const QList<QUrl> files = content.fileUrls();
    for (const QUrl &url : files) {
        // Only local files are named.
        if (!url.isLocalFile())
            __builtin_trap();
    }
    // The bytes of a format whose type starts with `family`, or of a file the content names.
    const auto fromInput = [&](const std::optional<QByteArray> &bytes, const QString &family) {
        if (!bytes)
            return true;
        for (const auto &[format, data] : content.formats) {
            if (format.startsWith(family) && data == *bytes)
                return true;
        }
        return !files.isEmpty();
    };
    if (!fromInput(PasteboardReaders::readPDFData(content), u"application/pdf"_s)
        || !fromInput(PasteboardReaders::readVideoData(content), u"video/"_s)
        || !fromInput(PasteboardReaders::readImageData(content), u"image/"_s))
        __builtin_trap();
    return 0;
}
