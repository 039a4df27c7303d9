#pragma once

#include "pasteboard.h"

#include <QObject>

#include <atomic>
#include <memory>

class QClipboard;

// The clipboard through QClipboard, for every Qt platform (on X11 Qt serves our content from the
// event loop and sees other owners' changes through XFixes). On X11 another owner's content is
// read on a worker thread over a connection of its own; elsewhere, and for our own content, Qt's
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
    QCoro::Task<bool> waitForTextTaken(std::chrono::milliseconds timeout, Clock &clock) override;

    // True while this object reads its own content (which is no paste taking it).
    bool isReadingOwnContent() const { return m_readingOwnContent; }

Q_SIGNALS:
    void changed();
    // Another application took the text of setText() (Qt served it for a paste).
    void textTaken();

private:
    PasteboardRead readOwnContent(const ReadOptions &options) const;

    QClipboard *m_clipboard;
    qint64 m_changeCount = 0;
    bool m_readsX11 = false;
    mutable bool m_readingOwnContent = false;
    // Set when this object goes away, so a worker's read ends at its next look.
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
};
