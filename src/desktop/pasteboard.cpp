/*
 * Holds one clipboard snapshot and gives the Pasteboard interface its shared behaviour.
 * PasteboardContent looks formats up by MIME type in offer order, derives plain text from the
 * UTF-8, plain or URI-list format, and gathers local files through the two file-list parsers. The
 * base Pasteboard supplies fallbacks for waiting and handing over, and save() and readText() wrap
 * the backend's read() with their limits, stamping the change count from before the read.
 */
#include "pasteboard.h"

#include "foundation/limits.h"

#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace {
const QString uriListType = u"text/uri-list"_s;
const QString gnomeCopiedFilesType = u"x-special/gnome-copied-files"_s;
const QString utf8TextType = u"text/plain;charset=utf-8"_s;
const QString plainTextType = u"text/plain"_s;

QList<QUrl> localFilesOf(const QList<QByteArray> &lines)
{
    QList<QUrl> urls;
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile())
            urls.append(url);
    }
    return urls;
}
} // namespace

// Counts the bytes of the formats only; the targets are not added.
qint64 PasteboardContent::byteCount() const
{
    qint64 total = 0;
    for (const auto &[format, bytes] : formats)
        total += bytes.size();
    return total;
}

QStringList PasteboardContent::formatNames() const
{
    QStringList names;
    for (const auto &[format, bytes] : formats)
        names.append(format);
    return names;
}

// Scans in offer order, so if a format appears twice the first one's bytes win.
std::optional<QByteArray> PasteboardContent::data(const QString &mimeType) const
{
    for (const auto &[format, bytes] : formats) {
        if (format == mimeType)
            return bytes;
    }
    return std::nullopt;
}

std::optional<QString> PasteboardContent::text() const
{
    if (const auto utf8 = data(utf8TextType))
        return QString::fromUtf8(*utf8);
    if (const auto plain = data(plainTextType)) {
        QString text = QString::fromUtf8(*plain);
        // GTK serves this format with every line end turned into CR LF; the UTF-8 format above
        // carries the user's own line ends, and this one is only used without it.
        text.replace(u"\r\n"_s, u"\n"_s);
        return text;
    }
    // A file list alone reads as its addresses, one a line (as Qt's clipboard text does).
    if (const auto uriList = data(uriListType)) {
        QStringList lines;
        for (const QByteArray &raw : uriList->split('\n')) {
            const QByteArray line = raw.trimmed();
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            // Unlike localFilesOf, this parses leniently and keeps remote addresses too, so a list
            // of web links still reads as text.
            const QUrl url = QUrl::fromEncoded(line);
            if (url.isValid())
                lines.append(url.toDisplayString());
        }
        if (!lines.isEmpty())
            return lines.join(u'\n');
    }
    return std::nullopt;
}

QList<QUrl> PasteboardContent::fileUrls() const
{
    // A uri-list without any local file falls through to the GNOME format instead of ending the
    // search.
    if (const auto uriList = data(uriListType)) {
        QList<QUrl> urls = Pasteboard::parseUriList(*uriList);
        if (!urls.isEmpty())
            return urls;
    }
    if (const auto copied = data(gnomeCopiedFilesType))
        return Pasteboard::parseGnomeCopiedFiles(*copied);
    return {};
}

QString PasteboardRead::problem() const
{
    switch (status) {
    case PasteboardReadStatus::complete:
        return QString();
    case PasteboardReadStatus::tooLarge:
        return u"it is larger than the limit"_s;
    case PasteboardReadStatus::timedOut:
        return u"its owner did not answer in time"_s;
    case PasteboardReadStatus::failed:
        return u"its owner refused the read"_s;
    }
    // Reached only for a status outside the four named ones.
    return QString();
}

Pasteboard::~Pasteboard() = default;

QCoro::Task<bool> Pasteboard::waitForChange(qint64 since, std::chrono::milliseconds timeout, Clock &clock)
{
    // Checked before sleeping, so a change that already happened returns at once.
    if (changeCount() != since)
        co_return true;
    co_await clock.sleep(timeout);
    co_return changeCount() != since;
}

QCoro::Task<bool> Pasteboard::waitForTextTaken(quint64, std::chrono::milliseconds timeout, Clock &clock)
{
    // The base cannot see readers, so it waits out the whole timeout and reports the text as never
    // taken.
    co_await clock.sleep(timeout);
    co_return false;
}

bool Pasteboard::keepAfterExit()
{
    // With nothing of its own to hand over, the base reports success.
    return true;
}

QCoro::Task<PasteboardRead> Pasteboard::save()
{
    // Taken before the awaited read, so a caller can compare it with changeCount() afterwards and
    // tell whether the clipboard moved during the read.
    const qint64 count = changeCount();
    PasteboardRead result = co_await read({false, Limits::clipboardSaveBytes, Limits::clipboardReadTimeout});
    result.changeCount = count;
    co_return result;
}

QCoro::Task<PasteboardRead> Pasteboard::readText()
{
    const qint64 count = changeCount();
    PasteboardRead result = co_await read({true, Limits::capturedTextBytes, Limits::clipboardReadTimeout});
    result.changeCount = count;
    co_return result;
}

QList<QUrl> Pasteboard::parseUriList(const QByteArray &data)
{
    return localFilesOf(data.split('\n'));
}

QList<QUrl> Pasteboard::parseGnomeCopiedFiles(const QByteArray &data)
{
    // The first line names the operation ("copy" or "cut"); the files follow, one a line.
    QList<QByteArray> lines = data.split('\n');
    if (lines.isEmpty())
        return {};
    lines.removeFirst();
    return localFilesOf(lines);
}
