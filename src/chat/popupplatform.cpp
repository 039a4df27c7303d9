#include "popupplatform.h"

#include "core/accessibilityhelper.h"
#include "core/appstate.h"
#include "core/contextcapturer.h"
#include "core/responsewindows.h"
#include "desktop/pasteboard.h"
#include "desktop/platform.h"
#include "desktop/workspace.h"
#include "foundation/clock.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QEvent>
#include <QWidget>

PopupPlatform::PopupPlatform(AppState &appState, Platform &platform, AccessibilityHelper &helper,
                             ContextCapturer &capturer, ResponseWindows &responseWindows, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_platform(platform)
    , m_helper(helper)
    , m_capturer(capturer)
    , m_responseWindows(responseWindows)
{
    connect(&platform.workspace(), &Workspace::applicationActivated, this, &PopupPlatform::applicationActivated);
}

PopupPlatform::~PopupPlatform() = default;

void PopupPlatform::setPopupView(QWidget *view)
{
    m_popupView = view;
}

void PopupPlatform::followPopupView(QWidget *view)
{
    view->installEventFilter(this);
}

bool PopupPlatform::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType())
        setPopupView(static_cast<QWidget *>(watched));
    return QObject::eventFilter(watched, event);
}

std::optional<RunningApplication> PopupPlatform::frontmostApplication() const
{
    return m_platform.workspace().frontmostApplication();
}

bool PopupPlatform::isOwnApplication(const RunningApplication &application) const
{
    return Workspace::isOwnApplication(application);
}

bool PopupPlatform::isTerminated(const RunningApplication &application) const
{
    return m_platform.workspace().isTerminated(application);
}

bool PopupPlatform::isWindowClosed(const RunningApplication &application) const
{
    return m_platform.workspace().isWindowClosed(application);
}

bool PopupPlatform::isSpreadsheetApp(const RunningApplication &application) const
{
    return AccessibilityHelper::isSpreadsheetApp(application);
}

void PopupPlatform::activate(const RunningApplication &application)
{
    m_platform.workspace().activate(application);
}

void PopupPlatform::activateOwnApplication()
{
    if (!m_popupView)
        return;
    QWidget *window = m_popupView->window();
    if (!window->isVisible())
        return;
    // Through the window manager, as for any other application: a plain activateWindow() of a
    // program in the background may be refused as focus stealing.
    RunningApplication own;
    own.pid = QCoreApplication::applicationPid();
    own.window = window->winId();
    if (!m_platform.workspace().activate(own)) {
        window->raise();
        window->activateWindow();
    }
}

QCoro::Task<std::optional<QString>> PopupPlatform::copySelectedText()
{
    co_return co_await m_helper.copySelectedText();
}

QCoro::Task<AccessibilityHelper::PasteResult> PopupPlatform::pasteText(QString text)
{
    co_return co_await m_helper.pasteText(std::move(text), m_appState.previousApplication());
}

bool PopupPlatform::isBusy() const
{
    return m_helper.isBusy();
}

QCoro::Task<void> PopupPlatform::waitUntilIdle(std::chrono::milliseconds timeout)
{
    QPointer<PopupPlatform> self(this);
    QPointer<AccessibilityHelper> helper(&m_helper);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (self && helper && helper->isBusy()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            co_return;
        co_await qCoro(helper.data(), &AccessibilityHelper::busyChanged, left);
    }
}

void PopupPlatform::setClipboardText(const QString &text)
{
    Pasteboard &pasteboard = m_platform.pasteboard();
    pasteboard.clear();
    pasteboard.setText(text);
}

void PopupPlatform::clearClipboard()
{
    m_platform.pasteboard().clear();
}

QCoro::Task<void> PopupPlatform::refreshFromClipboard()
{
    co_await m_capturer.refreshFromClipboard();
}

void PopupPlatform::openResponseWindow(const QString &title, const QString &text, const QString &selectedText,
                                       const QList<QByteArray> &images)
{
    m_responseWindows.open(ResponseWindowContent{title, text, images, selectedText});
}

QCoro::Task<void> PopupPlatform::wait(std::chrono::milliseconds duration)
{
    co_await m_platform.clock().sleep(duration);
}
