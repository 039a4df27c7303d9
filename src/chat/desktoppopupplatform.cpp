/*
 * Implements `PopupPlatform` by passing each call to the desktop services given to the
 * constructor: the workspace and pasteboard of `Platform`, the simulated copy and paste of
 * `AccessibilityHelper`, `ContextCapturer` and `ResponseWindows`. Its own state is `m_popupView`,
 * a guarded pointer. That pointer is set directly or, for a followed widget, by the event filter
 * when the widget is shown. `activateOwnApplication` uses it to bring that popup's window forward.
 * The coroutine methods finish when the awaited helper finishes.
 */
#include "desktoppopupplatform.h"

#include "core/accessibilityhelper.h"
#include "core/appstate.h"
#include "core/contextcapturer.h"
#include "core/responsewindows.h"
#include "desktop/pasteboard.h"
#include "desktop/platform.h"
#include "desktop/workspace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <qcoro/qcorotimer.h>

DesktopPopupPlatform::DesktopPopupPlatform(AppState &appState, Platform &platform, AccessibilityHelper &helper,
                                           ContextCapturer &capturer, ResponseWindows &responseWindows, QObject *parent)
    : PopupPlatform(parent)
    , m_appState(appState)
    , m_platform(platform)
    , m_helper(helper)
    , m_capturer(capturer)
    , m_responseWindows(responseWindows)
{
    // Re-emits the workspace's activation signal as the platform's own, so popup code can listen
    // to it without knowing `Workspace`.
    connect(&platform.workspace(), &Workspace::applicationActivated, this, &PopupPlatform::applicationActivated);
}

DesktopPopupPlatform::~DesktopPopupPlatform() = default;

void DesktopPopupPlatform::setPopupView(QWidget *view)
{
    m_popupView = view;
}

void DesktopPopupPlatform::followPopupView(QWidget *view)
{
    // The view becomes the current popup only later, in `eventFilter`, when it is shown;
    // installing the filter alone changes nothing.
    view->installEventFilter(this);
}

bool DesktopPopupPlatform::eventFilter(QObject *watched, QEvent *event)
{
    // The `isWidgetType` check guards the `static_cast`. A followed widget takes over each time it
    // receives a Show event.
    if (event->type() == QEvent::Show && watched->isWidgetType())
        setPopupView(static_cast<QWidget *>(watched));
    // The event is not consumed here; the base class decides what becomes of it.
    return PopupPlatform::eventFilter(watched, event);
}

std::optional<RunningApplication> DesktopPopupPlatform::frontmostApplication() const
{
    return m_platform.workspace().frontmostApplication();
}

bool DesktopPopupPlatform::isOwnApplication(const RunningApplication &application) const
{
    return Workspace::isOwnApplication(application);
}

bool DesktopPopupPlatform::isTerminated(const RunningApplication &application) const
{
    return m_platform.workspace().isTerminated(application);
}

bool DesktopPopupPlatform::isSpreadsheetApp(const RunningApplication &application) const
{
    return AccessibilityHelper::isSpreadsheetApp(application);
}

void DesktopPopupPlatform::activate(const RunningApplication &application)
{
    m_platform.workspace().activate(application);
}

void DesktopPopupPlatform::activateOwnApplication()
{
    // Being a `QPointer`, `m_popupView` reads null both before any popup was set and after that
    // widget is destroyed; either way nothing is activated.
    if (!m_popupView)
        return;
    QWidget *window = m_popupView->window();
    // A hidden popup is not brought forward.
    if (!window->isVisible())
        return;
    // Through the window manager, as for any other application: a plain activateWindow() of a
    // program in the background may be refused as focus stealing.
    RunningApplication own;
    own.pid = QCoreApplication::applicationPid();
    own.window = window->winId();
    // The plain Qt raise and activate run only when the workspace reports that it could not
    // activate the window.
    if (!m_platform.workspace().activate(own)) {
        window->raise();
        window->activateWindow();
    }
}

QCoro::Task<std::optional<QString>> DesktopPopupPlatform::copySelectedText()
{
    co_return co_await m_helper.copySelectedText();
}

QCoro::Task<void> DesktopPopupPlatform::pasteText(QString text)
{
    // The paste goes to the application `AppState` records as previous, not to whichever window is
    // in front now.
    co_await m_helper.pasteText(std::move(text), m_appState.previousApplication());
}

void DesktopPopupPlatform::setClipboardText(const QString &text)
{
    Pasteboard &pasteboard = m_platform.pasteboard();
    pasteboard.clear();
    pasteboard.setText(text);
}

void DesktopPopupPlatform::clearClipboard()
{
    m_platform.pasteboard().clear();
}

QCoro::Task<void> DesktopPopupPlatform::refreshFromClipboard()
{
    co_await m_capturer.refreshFromClipboard();
}

void DesktopPopupPlatform::openResponseWindow(const QString &title, const QString &text, const QString &selectedText,
                                              const QList<QByteArray> &images)
{
    // `ResponseWindowContent` takes the images before the selected text, the reverse of this
    // method's parameter order.
    m_responseWindows.open(ResponseWindowContent{title, text, images, selectedText});
}

QCoro::Task<void> DesktopPopupPlatform::wait(std::chrono::milliseconds duration)
{
    // This suspends the coroutine on a timer while the event loop keeps running, so the popup
    // stays responsive during the wait.
    co_await QCoro::sleepFor(duration);
}
