#include "pasteboardreaders.h"

#include "desktop/pasteboard.h"
#include "foundation/limits.h"
#include "foundation/log.h"
#include "foundation/regularfile.h"
#include "videohandler.h"

#include <QFileInfo>
#include <QMimeDatabase>

using namespace Qt::StringLiterals;

namespace PasteboardReaders {

namespace {

thread_local LimitNotices *t_notices = nullptr;

// Prints a limit's "Error: …" line, and hands it to the notices gathered on this thread.
void reportLimit(const QString &line)
{
    Log::print(line);
    if (t_notices)
        t_notices->add(line.startsWith(u"Error: "_s) ? line.mid(7) : line);
}

// Data of one format within the limit for captured media; past it, an error line and nothing.
std::optional<QByteArray> withinLimit(std::optional<QByteArray> bytes, const QString &format)
{
    if (bytes && bytes->size() > Limits::capturedFileBytes) {
        reportLimit(u"Error: The copied "_s + format + u" data is "_s + Limits::sizeText(bytes->size())
                    + u", over the "_s + Limits::sizeText(Limits::capturedFileBytes)
                    + u" limit for a captured file; it is not used."_s);
        return std::nullopt;
    }
    return bytes;
}

// The first format of `preferred` on offer, else the first one that starts with `family`.
std::optional<QByteArray> readFirstOf(const PasteboardContent &content, const QStringList &preferred,
                                      const QString &family)
{
    for (const QString &type : preferred) {
        if (auto bytes = content.data(type))
            return withinLimit(std::move(bytes), type);
    }
    for (const auto &[format, bytes] : content.formats) {
        if (format.startsWith(family))
            return withinLimit(bytes, format);
    }
    return std::nullopt;
}

// The first file named on the clipboard whose type, by its name, is or derives from `mimeType`
// (or belongs to the family `mimeType` ends with "/").
std::optional<QString> firstFileOfType(const PasteboardContent &content, const QString &mimeType)
{
    const QMimeDatabase database;
    const QList<QUrl> urls = content.fileUrls();
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        const QMimeType type = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
        const bool conforms = mimeType.endsWith(u'/') ? type.name().startsWith(mimeType) : type.inherits(mimeType);
        if (conforms)
            return path;
    }
    return std::nullopt;
}

// The file's bytes within `limit`; past it, an error line naming the limit and nothing.
std::optional<QByteArray> readFile(const QString &path, qint64 limit, const QString &what)
{
    bool tooLarge = false;
    qint64 size = 0;
    std::optional<QByteArray> bytes = readRegularFile(path, limit, &tooLarge, &size);
    if (tooLarge) {
        reportLimit(u"Error: The copied file "_s + QFileInfo(path).fileName() + u" is "_s + Limits::sizeText(size)
                    + u", over the "_s + Limits::sizeText(limit) + u" limit for "_s + what + u"; it is not read."_s);
    }
    return bytes;
}

} // namespace

LimitNotices::LimitNotices()
    : m_outer(t_notices)
{
    t_notices = this;
}

LimitNotices::~LimitNotices()
{
    t_notices = m_outer;
}

std::optional<QByteArray> readPDFData(const PasteboardContent &content)
{
    if (const auto path = firstFileOfType(content, u"application/pdf"_s)) {
        if (QFileInfo(*path).suffix().toLower() == u"pdf"_s) {
            if (auto bytes = readFile(*path, Limits::pdfFileBytes, u"a PDF document"_s))
                return bytes;
        }
    }
    if (auto bytes = content.data(u"application/pdf"_s)) {
        if (bytes->size() <= Limits::pdfFileBytes)
            return bytes;
    }
    return std::nullopt;
}

std::optional<QByteArray> readVideoData(const PasteboardContent &content)
{
    static const QStringList types{u"video/mp4"_s, u"video/quicktime"_s, u"video/x-msvideo"_s, u"video/avi"_s};
    if (auto bytes = readFirstOf(content, types, u"video/"_s))
        return bytes;
    if (const auto path = firstFileOfType(content, u"video/"_s)) {
        if (VideoHandler::supportedExtensions().contains(QFileInfo(*path).suffix().toLower()))
            return readFile(*path, Limits::capturedFileBytes, u"a captured file"_s);
    }
    return std::nullopt;
}

std::optional<QByteArray> readImageData(const PasteboardContent &content)
{
    static const QStringList types{u"image/png"_s, u"image/jpeg"_s, u"image/tiff"_s, u"image/gif"_s};
    return readFirstOf(content, types, u"image/"_s);
}

} // namespace PasteboardReaders
