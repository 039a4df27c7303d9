#include "popupexport.h"

#include "platform/log.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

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

bool PopupExport::writeConversation(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        Log::print(u"Error saving conversation: "_s + file.errorString());
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        Log::print(u"Error saving conversation: "_s + file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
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

QCoro::Task<bool> PopupExport::writeGeneratedImage(QString path, QByteArray bytes)
{
    const QByteArray format = imageFormatForPath(path);
    // Decoding and encoding a large picture takes long enough to stall the popup.
    QFuture<QByteArray> encoding = QtConcurrent::run(reencodeImage, bytes, format);
    const QByteArray encoded = co_await encoding;
    if (encoded.isEmpty()) {
        Log::print(u"Failed to create image representation"_s);
        co_return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Log::print(u"Error saving image: "_s + file.errorString());
        co_return false;
    }
    if (file.write(encoded) != encoded.size()) {
        Log::print(u"Error saving image: "_s + file.errorString());
        co_return false;
    }
    file.close();
    Log::print(u"Image successfully saved to "_s + path);
    co_return true;
}
