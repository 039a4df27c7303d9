#pragma once

#include "pasteboard.h"

#include <QObject>

#include <atomic>
#include <memory>

class QClipboard;
class X11ClipboardServer;

// The clipboard. Changes are seen through QClipboard (XFixes on X11). On X11 every other owner's
// content is read on a worker thread over a connection of its own, target by target, and what we
// put on the clipboard (a restored content, a text to paste) is served by an X11ClipboardServer on
// a thread of its own, exactly as it was read; at the end of the app it goes to the clipboard
// manager or to quillwright-clipkeeper. On other platforms QClipboard holds our content and Qt's
// copy in this process is read.
class QtPasteboard final : public QObject, public Pasteboard
{
    Q_OBJECT
public:
    explicit QtPasteboard(QObject *parent = nullptr);
    ~QtPasteboard() override;

    qint64 changeCount() const override { return m_changeCount; }
    QCoro::Task<PasteboardRead> read(ReadOptions options) override;
    void setText(const QString &text) override;
    void clear() override;
    void restore(const PasteboardContent &content) override;
    QCoro::Task<bool> waitForChange(qint64 since, std::chrono::milliseconds timeout, Clock &clock) override;
    QCoro::Task<bool> waitForTextTaken(quint64 byWindow, std::chrono::milliseconds timeout, Clock &clock) override;
    bool keepAfterExit() override;

    // True while this object reads its own content (which is no paste taking it).
    bool isReadingOwnContent() const { return m_readingOwnContent; }
    // The helper that keeps serving the clipboard after the app has quit: quillwright-clipkeeper
    // next to the application's executable.
    static QString defaultKeeperPath();
    void setKeeperPath(const QString &path) { m_keeperPath = path; }

Q_SIGNALS:
    void changed();
    // Another application took the text of setText() (Qt served it for a paste).
    void textTaken();
    // On X11: the text of setText() was served to a window of another application.
    void textServed(quint32 requestor);

private:
    PasteboardRead readOwnContent(const ReadOptions &options) const;
    bool isTakenBy(quint32 requestor, quint64 byWindow) const;

    QClipboard *m_clipboard;
    qint64 m_changeCount = 0;
    bool m_readsX11 = false;
    mutable bool m_readingOwnContent = false;
    std::unique_ptr<X11ClipboardServer> m_server;
    // Set while the server serves the text of setText(); the windows it was served to since.
    std::shared_ptr<std::atomic<bool>> m_servingText = std::make_shared<std::atomic<bool>>(false);
    QList<quint32> m_textReaders;
    QString m_keeperPath;
    // Set when this object goes away, so a worker's read ends at its next look.
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
};
