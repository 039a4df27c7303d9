#pragma once

#include "desktop/runningapplication.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// What the popup needs of the desktop and of the rest of the system: the running applications,
// the simulated copy and paste, the clipboard, the capture of the clipboard's context and the
// response windows. `DesktopPopupPlatform` wires it to the real workspace, accessibility helper,
// pasteboard and window manager; unit tests use a fake. All calls happen on the main thread.
class PopupPlatform : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~PopupPlatform() override;

    // The application whose window is active now, or none.
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    // Whether `application` is this program itself (recognised by its process).
    virtual bool isOwnApplication(const RunningApplication &application) const = 0;
    // Whether the application has quit (its process, or without one its window, is gone).
    virtual bool isTerminated(const RunningApplication &application) const = 0;
    // Whether the slower timing of spreadsheet applications applies to `application`.
    virtual bool isSpreadsheetApp(const RunningApplication &application) const = 0;
    // Brings `application` to the front, ignoring other applications.
    virtual void activate(const RunningApplication &application) = 0;
    // Brings this program (its popup) back to the front.
    virtual void activateOwnApplication() = 0;

    // The frontmost application's selected text by a simulated copy, or none. The clipboard's
    // previous contents are restored afterwards.
    virtual QCoro::Task<std::optional<QString>> copySelectedText() = 0;
    // Pastes `text` into AppState's previous application by a simulated paste, restoring the
    // clipboard afterwards.
    virtual QCoro::Task<void> pasteText(QString text) = 0;
    // Replaces the clipboard's contents with `text` as plain text.
    virtual void setClipboardText(const QString &text) = 0;
    // Empties the clipboard.
    virtual void clearClipboard() = 0;
    // Reads the clipboard again into AppState's captured context (no simulated copy). Ends when
    // the context type is known (a PDF's text is extracted by then); a web page's text may
    // arrive later.
    virtual QCoro::Task<void> refreshFromClipboard() = 0;

    // Opens and registers a response window titled `title` whose conversation begins with the
    // reply `text` and its `images`, made from the captured `selectedText`.
    virtual void openResponseWindow(const QString &title, const QString &text, const QString &selectedText,
                                    const QList<QByteArray> &images) = 0;

    // Waits `duration` with the event loop running.
    virtual QCoro::Task<void> wait(std::chrono::milliseconds duration) = 0;

Q_SIGNALS:
    // Another application, or this one, became the active application.
    void applicationActivated(const RunningApplication &application);
};
