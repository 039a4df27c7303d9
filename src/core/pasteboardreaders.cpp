#include "pasteboardreaders.h"

#include "platform/pasteboard.h"
#include "platform/regularfile.h"
#include "videohandler.h"

#include <QFileInfo>
#include <QMimeDatabase>

using namespace Qt::StringLiterals;

namespace PasteboardReaders {

namespace {

// The first format of `preferred` on offer, else the first one that starts with `family`.
std::optional<QByteArray> readFirstOf(const Pasteboard &pasteboard, const QStringList &preferred, const QString &family)
{
    for (const QString &type : preferred) {
        if (auto bytes = pasteboard.data(type))
            return bytes;
    }
    const QStringList formats = pasteboard.formats();
    for (const QString &format : formats) {
        if (format.startsWith(family)) {
            if (auto bytes = pasteboard.data(format))
                return bytes;
        }
    }
    return std::nullopt;
}

// The first file named on the clipboard whose type, by its name, is or derives from `mimeType`
// (or belongs to the family `mimeType` ends with "/").
std::optional<QString> firstFileOfType(const Pasteboard &pasteboard, const QString &mimeType)
{
    const QMimeDatabase database;
    const QList<QUrl> urls = pasteboard.fileUrls();
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        const QMimeType type = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
        const bool conforms = mimeType.endsWith(u'/') ? type.name().startsWith(mimeType) : type.inherits(mimeType);
        if (conforms)
            return path;
    }
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> readPDFData(const Pasteboard &pasteboard)
{
    if (const auto path = firstFileOfType(pasteboard, u"application/pdf"_s)) {
        if (QFileInfo(*path).suffix().toLower() == u"pdf"_s) {
            if (auto bytes = readRegularFile(*path))
                return bytes;
        }
    }
    return pasteboard.data(u"application/pdf"_s);
}

std::optional<QByteArray> readVideoData(const Pasteboard &pasteboard)
{
    static const QStringList types{u"video/mp4"_s, u"video/quicktime"_s, u"video/x-msvideo"_s, u"video/avi"_s};
    if (auto bytes = readFirstOf(pasteboard, types, u"video/"_s))
        return bytes;
    if (const auto path = firstFileOfType(pasteboard, u"video/"_s)) {
        if (VideoHandler::supportedExtensions().contains(QFileInfo(*path).suffix().toLower()))
            return readRegularFile(*path);
    }
    return std::nullopt;
}

std::optional<QByteArray> readImageData(const Pasteboard &pasteboard)
{
    static const QStringList types{u"image/png"_s, u"image/jpeg"_s, u"image/tiff"_s, u"image/gif"_s};
    return readFirstOf(pasteboard, types, u"image/"_s);
}

} // namespace PasteboardReaders
