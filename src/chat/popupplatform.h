#pragma once

#include "desktop/runningapplication.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class ContextCapturer;
class Platform;
class RequestRunner;
class QWidget;

// What the popup needs of the desktop and of the rest of the system besides its requests: the
// application in front and the activations that follow it, bringing the popup back to the front,
// and the clipboard for New Chat and Clear Clipboard; its requests go to the `RequestRunner`. One
// instance serves every popup of the run; unit tests build it over the fake platform. All calls
// happen on the main thread.
class PopupPlatform final : public QObject
{
    Q_OBJECT
public:
    // Every reference must outlive this platform.
    PopupPlatform(Platform &platform, ContextCapturer &capturer, RequestRunner &runner, QObject *parent = nullptr);
    ~PopupPlatform() override;

    // Where the popup's chat messages and rewrites go.
    RequestRunner &runner() const { return m_runner; }

    // The popup brought back to the front after a rewrite.
    void setPopupView(QWidget *view);
    // Makes `view` the popup brought back to the front whenever it is shown: popups are built ahead,
    // hidden, so the newest one is not always the one on screen.
    void followPopupView(QWidget *view);

    // The application whose window is active now, or none.
    std::optional<RunningApplication> frontmostApplication() const;
    // Whether the application has quit (its process, or without one its window, is gone).
    bool isTerminated(const RunningApplication &application) const;
    // Brings this program (its popup) back to the front.
    void activateOwnApplication();

    // Empties the clipboard.
    void clearClipboard();
    // Reads the clipboard again into AppState's captured context (no simulated copy). Ends when
    // the context type is known (a PDF's text is extracted by then); a web page's text may
    // arrive later.
    QCoro::Task<void> refreshFromClipboard();

Q_SIGNALS:
    // Another application, or this one, became the active application.
    void applicationActivated(const RunningApplication &application);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Platform &m_platform;
    ContextCapturer &m_capturer;
    RequestRunner &m_runner;
    QPointer<QWidget> m_popupView;
};
