#pragma once

#include "foundation/clock.h"
#include "selectiontargets.h"

#include <QByteArray>
#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

// Everything the clipboard held at one moment: each format (MIME type) with its bytes, in the
// order the owner offered them. UTF-8 text is kept as "text/plain;charset=utf-8" when the owner
// offered it, beside the owner's own "text/plain". Read from an X selection, it also holds the
// owner's targets exactly as they were answered (the formats share their bytes): those are what
// is put back.
struct PasteboardContent
{
    QList<std::pair<QString, QByteArray>> formats;
    SelectionTargets targets = {};

    bool isEmpty() const { return formats.isEmpty() && targets.isEmpty(); }
    bool operator==(const PasteboardContent &other) const = default;

    qint64 byteCount() const;
    QStringList formatNames() const;
    // The bytes of one format, or nothing when it is not on offer.
    std::optional<QByteArray> data(const QString &mimeType) const;
    // The plain text, or nothing when none is on offer: the UTF-8 text first; else "text/plain",
    // whose line ends GTK turns into CR LF, with those undone.
    std::optional<QString> text() const;
    // The files named (text/uri-list, else GNOME's and Nautilus' x-special/gnome-copied-files),
    // local files only.
    QList<QUrl> fileUrls() const;
};

// How a read of the clipboard ended. Only a complete read may be put back after the clipboard was
// changed; anything else means the clipboard must be left alone.
enum class PasteboardReadStatus {
    complete, // every format read (an empty clipboard included)
    tooLarge, // the content is over the size limit of the read
    timedOut, // the owner did not answer within the time limit
    failed,   // the owner refused to say what it holds, or the display went away
};

struct PasteboardRead
{
    PasteboardContent content;
    PasteboardReadStatus status = PasteboardReadStatus::complete;
    // The clipboard's change count when the read started (set by save() and readText()).
    qint64 changeCount = -1;

    bool isComplete() const { return status == PasteboardReadStatus::complete; }
    // Why the read is not complete, for a log line ("" when it is).
    QString problem() const;
};

// The general clipboard (the CLIPBOARD selection on X11). Main thread only; reads of another
// application's content run elsewhere and are awaited, so the event loop keeps running.
class Pasteboard
{
public:
    // What one read takes: every format (to put it back later) or the plain text only, and the
    // bounds it must keep.
    struct ReadOptions
    {
        bool textOnly = false;
        qint64 maxBytes = 0;
        std::chrono::milliseconds timeout{0};
    };

    virtual ~Pasteboard();

    // Raised on every change of the clipboard, our own sets and clears included.
    virtual qint64 changeCount() const = 0;
    virtual QCoro::Task<PasteboardRead> read(ReadOptions options) = 0;
    virtual void setText(const QString &text) = 0;
    virtual void clear() = 0;
    virtual void restore(const PasteboardContent &content) = 0;

    // Ends as soon as changeCount() differs from `since`, at the latest after `timeout`; true when
    // it changed. This one waits on `clock` and looks once at the end (for clipboards that change
    // only while the caller waits, as fakes do); the real clipboard ends at the change event.
    virtual QCoro::Task<bool> waitForChange(qint64 since, std::chrono::milliseconds timeout, Clock &clock);
    // Ends as soon as the paste target has read the text set by setText() (the paste has taken it),
    // at the latest after `timeout`; true when it was read. `byWindow` is the target's top-level
    // window: a read by another application (a clipboard manager keeping a history) is no paste.
    // With 0, or where readers cannot be told apart, any read of the text counts.
    virtual QCoro::Task<bool> waitForTextTaken(quint64 byWindow, std::chrono::milliseconds timeout, Clock &clock);
    // For the end of the app: the content we serve goes on being served after we have quit, by the
    // desktop's clipboard manager or by a process of our own. While a copy or paste holds the
    // user's content (usersContent()), that content is put back first and handed over instead.
    // Otherwise does nothing when another application owns the clipboard. Bounded in time; true
    // when there was nothing to hand over or it was handed over.
    virtual bool keepAfterExit();

    // The user's own content while a copy or paste has put a passing content of its own in its
    // place, from the save until it is put back: what keepAfterExit() hands over then. Only the
    // copy or paste that holds it releases it.
    void holdUsersContent(PasteboardContent content) { m_usersContent = std::move(content); }
    void releaseUsersContent() { m_usersContent.reset(); }
    const std::optional<PasteboardContent> &usersContent() const { return m_usersContent; }

    // The whole content, within the limits for a copy that must put it back.
    QCoro::Task<PasteboardRead> save();
    // The plain text, within the limits for captured text (nothing when the read is not complete).
    QCoro::Task<PasteboardRead> readText();

    // Parses the two file-list formats; public for the tests.
    static QList<QUrl> parseUriList(const QByteArray &data);
    static QList<QUrl> parseGnomeCopiedFiles(const QByteArray &data);

private:
    std::optional<PasteboardContent> m_usersContent;
};
