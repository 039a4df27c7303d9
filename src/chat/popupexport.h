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

// Writes `text` as UTF-8 without byte-order mark, atomically; a failure is printed.
bool writeConversation(const QString &path, const QString &text);
// Whether `bytes` decode as an image; prints "Failed to create image from data" when not.
bool canSaveImage(const QByteArray &bytes);
// Re-encodes `bytes` as the format of `path` away from the main thread and writes them there;
// failures are printed. True when the file was written.
QCoro::Task<bool> writeGeneratedImage(QString path, QByteArray bytes);

} // namespace PopupExport
