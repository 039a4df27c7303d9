#pragma once

#include "appstate.h"
#include "desktop/pasteboard.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

class AccessibilityHelper;
class Platform;

// The capture of the context a window works on, from the application the user came from: the
// clipboard's PDF, video, image or text, the selection by a simulated copy, or the text of the web
// page whose address is on the clipboard. Each capture ends in one `Context` written to the shared
// state (a page's text follows when it arrives). Lives on the main thread; every wait keeps the
// event loop running.
class ContextCapturer : public QObject
{
    Q_OBJECT
public:
    // `appState`, `platform` and `helper` (the simulated copy and paste) must outlive the capturer.
    ContextCapturer(AppState &appState, Platform &platform, AccessibilityHelper &helper, QObject *parent = nullptr);
    ~ContextCapturer() override;

    // The capture, for a window that opens: clipboard PDF, video or image, else the frontmost
    // application's selection (simulated copy), else a web address on the clipboard (its page
    // fetched into selectedText), else the clipboard text, else nothing.
    virtual QCoro::Task<> captureSelectionContext();
    // True while a simulated copy or paste is running anywhere; no tap action starts then.
    virtual bool isBusy() const;
    // The popup's "New Chat": a web address on the clipboard first, then PDF, video, image, text;
    // no simulated copy.
    QCoro::Task<> refreshFromClipboard();
    // Fetches the page of the http(s) address on the clipboard (scheme in lower case only) into
    // selectedText, with isProcessing true meanwhile. The task ends when the fetch does.
    QCoro::Task<> processURLFromClipboard();

    // The plain text of a fetched page; its UTF-8 source when it cannot be parsed, "" when that is
    // not valid UTF-8 either. Safe to call from any thread.
    static QString extractText(const QByteArray &html);

Q_SIGNALS:
    // A page fetch ended (its text applied, dropped as stale, or failed).
    void pageFetchFinished(const QUrl &url);
    // The copy chord of a capture has been answered (AccessibilityHelper::copyAnswered).
    void copyAnswered();

private:
    enum class FetchKind { capture, refresh, processing };
    struct CapturedMedia
    {
        ClipboardContentType type = ClipboardContentType::none;
        QString text;
        QByteArray bytes;
        // What was left out and why, one sentence each.
        QStringList notices;
    };
    // The PDF (its text), video or image of `content`, in that order; any thread.
    static CapturedMedia readMedia(const PasteboardContent &content);
    // A PDF, video or image on the clipboard, in that order, becomes the context; false when there
    // is none.
    QCoro::Task<bool> captureMedia(PasteboardContent content);
    // The clipboard's plain text within the limit for captured text ("" past it, with a log line).
    QCoro::Task<QString> clipboardText();
    QCoro::Task<> fetchPage(QUrl url, FetchKind kind, quint64 generation);

    AppState &m_appState;
    Platform &m_platform;
    AccessibilityHelper &m_helper;
    // What the capture under way left out and why; handed to the state with its context.
    QStringList m_notices;
};
