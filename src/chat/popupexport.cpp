#include "popupexport.h"

#include "foundation/log.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

QString PopupExport::conversationText(const QList<PopupChatEntry> &entries)
{
    QStringList messages;
    messages.reserve(entries.size());
    for (const PopupChatEntry &entry : entries)
        messages.append(entry.message);
    return messages.join(u"\n\n"_s);
}

QString PopupExport::conversationFileName(const QDateTime &time)
{
    return u"conversation-"_s + time.toString(u"yyyy-MM-dd-HHmm"_s) + u".txt"_s;
}

QString PopupExport::generatedImageFileName(const QDateTime &time)
{
    return u"generated-image-"_s + time.toString(u"yyyy-MM-dd-HHmmss"_s) + u".png"_s;
}

QByteArray PopupExport::imageFormatForPath(const QString &path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    return extension == u"jpg"_s || extension == u"jpeg"_s ? QByteArrayLiteral("JPG") : QByteArrayLiteral("PNG");
}

namespace {
// Why an operation on `file` failed: the file's own error text, or when that says nothing
// ("Unknown error", as after a write that a full disk cut short), the system's for `savedErrno`.
QString failureOf(const QFileDevice &file, int savedErrno)
{
    QString text = file.errorString();
    if (!text.isEmpty() && text != u"Unknown error"_s)
        return text;
    if (savedErrno != 0)
        return QString::fromLocal8Bit(std::strerror(savedErrno));
    return text.isEmpty() ? u"Unknown error"_s : text;
}

// Writes `bytes` to `path` through a temporary file that replaces it only when complete; the
// error text otherwise.
QString saveAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        return failureOf(file, errno);
    // QSaveFile::commit() does not report a buffered write that fails (a full disk): flush first.
    errno = 0;
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const int savedErrno = errno;
        QString error = failureOf(file, savedErrno);
        file.cancelWriting();
        return error;
    }
    errno = 0;
    if (!file.commit())
        return failureOf(file, errno);
    return {};
}
} // namespace

PopupExport::SaveResult PopupExport::writeConversation(const QString &path, const QString &text)
{
    const QString error = saveAtomically(path, text.toUtf8());
    if (error.isEmpty())
        return {};
    Log::print(u"Error saving conversation: "_s + error);
    return {u"The conversation could not be saved to %1: %2"_s.arg(path, error)};
}

bool PopupExport::canSaveImage(const QByteArray &bytes)
{
    if (QImage::fromData(bytes).isNull()) {
        Log::print(u"Failed to create image from data"_s);
        return false;
    }
    return true;
}

namespace {
// `bytes` decoded and encoded again as `format`, or nothing when either step fails.
QByteArray reencodeImage(const QByteArray &bytes, const QByteArray &format)
{
    const QImage image = QImage::fromData(bytes);
    QByteArray out;
    if (image.isNull())
        return out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format.constData(), format == "JPG" ? PopupExport::jpegQuality : -1))
        out.clear();
    return out;
}
} // namespace

QCoro::Task<PopupExport::SaveResult> PopupExport::writeGeneratedImage(QString path, QByteArray bytes)
{
    const QByteArray format = imageFormatForPath(path);
    // Decoding and encoding a large picture takes long enough to stall the popup.
    QFuture<QByteArray> encoding = QtConcurrent::run(reencodeImage, bytes, format);
    const QByteArray encoded = co_await encoding;
    if (encoded.isEmpty()) {
        Log::print(u"Failed to create image representation"_s);
        co_return SaveResult{u"The image could not be encoded."_s};
    }
    const QString error = saveAtomically(path, encoded);
    if (!error.isEmpty()) {
        Log::print(u"Error saving image: "_s + error);
        co_return SaveResult{u"The image could not be saved to %1: %2"_s.arg(path, error)};
    }
    Log::print(u"Image successfully saved to "_s + path);
    co_return SaveResult{};
}
