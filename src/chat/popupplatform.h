#pragma once

#include "desktop/runningapplication.h"

#include "core/accessibilityhelper.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class AppState;
class ContextCapturer;
class Platform;
class ResponseWindows;
class QWidget;

// What the popup needs of the desktop and of the rest of the system: the running applications,
// the simulated copy and paste, the clipboard, the capturer's reading of the clipboard, the
// response windows and the timed waits, all through the `Platform` and the services given. One
// instance serves every popup of the run; unit tests build it over the fake platform. All calls
// happen on the main thread.
class PopupPlatform final : public QObject
{
    Q_OBJECT
public:
    // Every reference must outlive this platform.
    PopupPlatform(AppState &appState, Platform &platform, AccessibilityHelper &helper, ContextCapturer &capturer,
                  ResponseWindows &responseWindows, QObject *parent = nullptr);
    ~PopupPlatform() override;

    // The popup brought back to the front after a rewrite.
    void setPopupView(QWidget *view);
    // Makes `view` the popup brought back to the front whenever it is shown: popups are built ahead,
    // hidden, so the newest one is not always the one on screen.
    void followPopupView(QWidget *view);

    // The application whose window is active now, or none.
    std::optional<RunningApplication> frontmostApplication() const;
    // Whether `application` is this program itself (recognised by its process).
    bool isOwnApplication(const RunningApplication &application) const;
    // Whether the application has quit (its process, or without one its window, is gone).
    bool isTerminated(const RunningApplication &application) const;
    // Whether the application's window is gone (closed, or its application quit).
    bool isWindowClosed(const RunningApplication &application) const;
    // Whether the slower timing of spreadsheet applications applies to `application`.
    bool isSpreadsheetApp(const RunningApplication &application) const;
    // Brings `application` to the front, ignoring other applications.
    void activate(const RunningApplication &application);
    // Brings this program (its popup) back to the front.
    void activateOwnApplication();

    // The frontmost application's selected text by a simulated copy, or none. The clipboard's
    // previous contents are restored afterwards.
    QCoro::Task<std::optional<QString>> copySelectedText();
    // Pastes `text` into AppState's previous application by a simulated paste, restoring the
    // clipboard afterwards; how it ended.
    QCoro::Task<AccessibilityHelper::PasteResult> pasteText(QString text);
    // True while a simulated copy or paste runs; the clipboard holds its passing content.
    bool isBusy() const;
    // Ends when no simulated copy or paste runs any more, at the latest after `timeout`.
    QCoro::Task<void> waitUntilIdle(std::chrono::milliseconds timeout);
    // Replaces the clipboard's contents with `text` as plain text.
    void setClipboardText(const QString &text);
    // Empties the clipboard.
    void clearClipboard();
    // Reads the clipboard again into AppState's captured context (no simulated copy). Ends when
    // the context type is known (a PDF's text is extracted by then); a web page's text may
    // arrive later.
    QCoro::Task<void> refreshFromClipboard();

    // Opens and registers a response window titled `title` whose conversation begins with the
    // reply `text` and its `images`, made from the captured `selectedText`.
    void openResponseWindow(const QString &title, const QString &text, const QString &selectedText,
                            const QList<QByteArray> &images);

    // Waits `duration` on the platform's clock, with the event loop running.
    QCoro::Task<void> wait(std::chrono::milliseconds duration);

Q_SIGNALS:
    // Another application, or this one, became the active application.
    void applicationActivated(const RunningApplication &application);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppState &m_appState;
    Platform &m_platform;
    AccessibilityHelper &m_helper;
    ContextCapturer &m_capturer;
    ResponseWindows &m_responseWindows;
    QPointer<QWidget> m_popupView;
};
