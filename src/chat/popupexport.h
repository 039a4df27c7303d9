#pragma once

#include "popupchatentry.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

// The popup's two files: the exported conversation and a saved generated image.
namespace PopupExport {

// JPEG quality of a saved image whose name asks for JPEG.
inline constexpr int jpegQuality = 90;

// The messages of `entries` as stored, oldest first, separated by one blank line.
QString conversationText(const QList<PopupChatEntry> &entries);
// "conversation-yyyy-MM-dd-HHmm.txt" for `time`.
QString conversationFileName(const QDateTime &time);
// "generated-image-yyyy-MM-dd-HHmmss.png" for `time`.
QString generatedImageFileName(const QDateTime &time);
// "JPG" when the file name's extension is jpg or jpeg in any letter case, else "PNG".
QByteArray imageFormatForPath(const QString &path);

// What became of writing one file: true when it was written, else `error` says why, for the user.
struct SaveResult
{
    QString error;
    explicit operator bool() const { return error.isEmpty(); }
};

// Writes `text` as UTF-8 without byte-order mark, atomically; a failure is printed.
SaveResult writeConversation(const QString &path, const QString &text);
// Whether `bytes` decode as an image; prints "Failed to create image from data" when not.
bool canSaveImage(const QByteArray &bytes);
// Re-encodes `bytes` as the format of `path` away from the main thread and writes them there,
// atomically: a failed write (a full disk) leaves no partial file. Failures are printed.
QCoro::Task<SaveResult> writeGeneratedImage(QString path, QByteArray bytes);

} // namespace PopupExport
