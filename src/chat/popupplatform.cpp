/*
 * Adapts the desktop platform, the context capturer and the request runner to what PopupModel
 * calls. The workspace's activation signal is forwarded unchanged; frontmost and quit checks go to
 * the workspace, and emptying the clipboard to the pasteboard. The popup to bring forward is
 * tracked by an event filter: every widget passed to followPopupView becomes the current one when
 * shown, held in a QPointer so a deleted popup leaves it null.
 */
#include "popupplatform.h"

#include "core/contextcapturer.h"
#include "desktop/pasteboard.h"
#include "desktop/platform.h"
#include "desktop/workspace.h"

#include <QEvent>
#include <QWidget>

PopupPlatform::PopupPlatform(Platform &platform, ContextCapturer &capturer, RequestRunner &runner, QObject *parent)
    : QObject(parent)
    , m_platform(platform)
    , m_capturer(capturer)
    , m_runner(runner)
{
    // A signal-to-signal connection: each workspace activation is re-emitted with the same
    // application.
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
    // Only Show events of widgets count; the last shown popup replaces the earlier one.
    if (event->type() == QEvent::Show && watched->isWidgetType())
        setPopupView(static_cast<QWidget *>(watched));
    // The event is never consumed, so the popup handles its Show as usual.
    return QObject::eventFilter(watched, event);
}

std::optional<RunningApplication> PopupPlatform::frontmostApplication() const
{
    return m_platform.workspace().frontmostApplication();
}

bool PopupPlatform::isTerminated(const RunningApplication &application) const
{
    return m_platform.workspace().isTerminated(application);
}

void PopupPlatform::activateOwnApplication()
{
    // No popup shown yet, or it was destroyed: nothing to bring forward.
    if (!m_popupView)
        return;
    QWidget *window = m_popupView->window();
    // A hidden popup is not brought back.
    if (!window->isVisible())
        return;
    // Through the window manager, as for any other application: a plain activateWindow() of a
    // program in the background may be refused as focus stealing.
    if (!m_platform.workspace().activate(Workspace::ownApplication(window->winId()))) {
        // Only when the workspace reports that its activation failed are Qt's own raise and
        // activate tried.
        window->raise();
        window->activateWindow();
    }
}

void PopupPlatform::clearClipboard()
{
    m_platform.pasteboard().clear();
}

QCoro::Task<void> PopupPlatform::refreshFromClipboard()
{
    // Completes when the capturer's refresh completes.
    co_await m_capturer.refreshFromClipboard();
}
