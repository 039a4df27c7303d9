#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

// Everything the clipboard held at one moment: each format (MIME type) with its bytes, in the
// order the owner offered them.
struct PasteboardContent
{
    QList<std::pair<QString, QByteArray>> formats;

    bool isEmpty() const { return formats.isEmpty(); }
    bool operator==(const PasteboardContent &other) const = default;
};

// The general clipboard (the CLIPBOARD selection on X11). Main thread only.
class Pasteboard
{
public:
    virtual ~Pasteboard();

    // Raised on every change of the clipboard, our own sets and clears included.
    virtual qint64 changeCount() const = 0;
    // The formats on offer, as MIME types.
    virtual QStringList formats() const = 0;
    // The bytes of one format, or nothing when the clipboard does not offer it.
    virtual std::optional<QByteArray> data(const QString &mimeType) const = 0;
    // The plain text, or nothing when the clipboard holds none.
    virtual std::optional<QString> text() const = 0;
    virtual void setText(const QString &text) = 0;
    virtual void clear() = 0;
    virtual PasteboardContent save() const = 0;
    virtual void restore(const PasteboardContent &content) = 0;

    // The files named on the clipboard (text/uri-list, else GNOME's and Nautilus'
    // x-special/gnome-copied-files), local files only.
    QList<QUrl> fileUrls() const;

    // Parses the two file-list formats; public for the tests.
    static QList<QUrl> parseUriList(const QByteArray &data);
    static QList<QUrl> parseGnomeCopiedFiles(const QByteArray &data);
};
