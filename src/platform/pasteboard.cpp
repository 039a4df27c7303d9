/*
 * Reads the file lists other applications put on the clipboard. fileUrls asks the backend's data()
 * for text/uri-list first and falls back to the GNOME copied-files format. Both formats pass
 * through one line filter that keeps only valid local file URLs.
 */
#include "pasteboard.h"

using namespace Qt::StringLiterals;

namespace {
const QString kUriListType = u"text/uri-list"_s;
const QString kGnomeCopiedFilesType = u"x-special/gnome-copied-files"_s;

QList<QUrl> localFilesOf(const QList<QByteArray> &lines)
{
    QList<QUrl> urls;
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        // Blank lines and '#' comment lines are skipped, and StrictMode refuses lines that are not
        // properly encoded.
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile())
            urls.append(url);
    }
    return urls;
}
} // namespace

Pasteboard::~Pasteboard() = default;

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

QList<QUrl> Pasteboard::fileUrls() const
{
    if (const auto uriList = data(kUriListType)) {
        const QList<QUrl> urls = parseUriList(*uriList);
        // A uri-list with no local file in it, for example only web links, still lets the GNOME
        // format answer.
        if (!urls.isEmpty())
            return urls;
    }
    if (const auto copied = data(kGnomeCopiedFilesType))
        return parseGnomeCopiedFiles(*copied);
    return {};
}
