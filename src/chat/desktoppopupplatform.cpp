#include "desktoppopupplatform.h"

#include "popupview.h"

#include "core/accessibilityhelper.h"
#include "core/appstate.h"
#include "desktop/pasteboard.h"
#include "desktop/platform.h"
#include "desktop/workspace.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <qcoro/qcorotimer.h>

namespace {
DesktopPopupPlatform::ResponseWindowOpener &responseWindowOpener()
{
    static DesktopPopupPlatform::ResponseWindowOpener opener;
    return opener;
}
} // namespace

void DesktopPopupPlatform::setResponseWindowOpener(ResponseWindowOpener opener)
{
    responseWindowOpener() = std::move(opener);
}

DesktopPopupPlatform::DesktopPopupPlatform(AppState &appState, QObject *parent)
    : PopupPlatform(parent)
    , m_appState(appState)
{
    connect(&appState.platform().workspace(), &Workspace::applicationActivated, this,
            &PopupPlatform::applicationActivated);
}

DesktopPopupPlatform::~DesktopPopupPlatform() = default;

void DesktopPopupPlatform::setPopupView(QWidget *view)
{
    m_popupView = view;
}

void DesktopPopupPlatform::followPopupView(QWidget *view)
{
    view->installEventFilter(this);
}

bool DesktopPopupPlatform::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType())
        setPopupView(static_cast<QWidget *>(watched));
    return PopupPlatform::eventFilter(watched, event);
}

std::optional<RunningApplication> DesktopPopupPlatform::frontmostApplication() const
{
    return m_appState.platform().workspace().frontmostApplication();
}

bool DesktopPopupPlatform::isOwnApplication(const RunningApplication &application) const
{
    return Workspace::isOwnApplication(application);
}

bool DesktopPopupPlatform::isTerminated(const RunningApplication &application) const
{
    return m_appState.platform().workspace().isTerminated(application);
}

bool DesktopPopupPlatform::isSpreadsheetApp(const RunningApplication &application) const
{
    return AccessibilityHelper::isSpreadsheetApp(application);
}

void DesktopPopupPlatform::activate(const RunningApplication &application)
{
    m_appState.platform().workspace().activate(application);
}

void DesktopPopupPlatform::activateOwnApplication()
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
    if (!m_appState.platform().workspace().activate(own)) {
        window->raise();
        window->activateWindow();
    }
}

QCoro::Task<std::optional<QString>> DesktopPopupPlatform::copySelectedText()
{
    co_return co_await m_appState.accessibilityHelper().copySelectedText();
}

QCoro::Task<void> DesktopPopupPlatform::pasteText(QString text)
{
    co_await m_appState.pasteText(std::move(text));
}

void DesktopPopupPlatform::setClipboardText(const QString &text)
{
    Pasteboard &pasteboard = m_appState.platform().pasteboard();
    pasteboard.clear();
    pasteboard.setText(text);
}

void DesktopPopupPlatform::clearClipboard()
{
    m_appState.platform().pasteboard().clear();
}

QCoro::Task<void> DesktopPopupPlatform::refreshFromClipboard()
{
    co_await m_appState.refreshFromClipboard();
}

void DesktopPopupPlatform::openResponseWindow(const QString &title, const QString &text, const QString &selectedText,
                                              const QList<QByteArray> &images)
{
    if (const ResponseWindowOpener &opener = responseWindowOpener())
        opener(title, text, selectedText, images);
}

QCoro::Task<void> DesktopPopupPlatform::wait(std::chrono::milliseconds duration)
{
    co_await QCoro::sleepFor(duration);
}

QWidget *createPopupView(AppState &appState)
{
    static QPointer<DesktopPopupPlatform> platform;
    if (!platform)
        platform = new DesktopPopupPlatform(appState, QCoreApplication::instance());
    auto *view = new PopupView(appState, *platform);
    platform->followPopupView(view);
    return view;
}
