#include "keyboardhandback.h"

#include "desktop/windowhints.h"
#include "floatingwindow.h"
#include "quickactionswindow.h"
#include "responsewindow.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

QWidget *widgetOf(const QWindow *window)
{
    if (!window)
        return nullptr;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows) {
        if (widget->windowHandle() == window)
            return widget;
    }
    return nullptr;
}

// A window that can take the keyboard now: shown, not closing, no menu or tooltip.
bool canTakeKeyboard(const QWidget *window)
{
    if (!window || !window->isVisible() || window->isMinimized())
        return false;
    if (window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip)
        return false;
    if (const auto *managed = qobject_cast<const ManagedWindow *>(window); managed && managed->isClosed())
        return false;
    return true;
}

bool hasKeyboard(const QWidget *window)
{
    const QWindow *focus = QGuiApplication::focusWindow();
    return (focus && focus == window->windowHandle()) || QApplication::activeWindow() == window;
}

} // namespace

KeyboardHandback::KeyboardHandback(QObject *parent)
    : QObject(parent)
{
    if (qApp) {
        qApp->installEventFilter(this);
        connect(qApp, &QGuiApplication::focusWindowChanged, this, &KeyboardHandback::focusWindowChanged);
    }
}

KeyboardHandback::~KeyboardHandback() = default;

bool KeyboardHandback::handsBackOnClose(const QWidget *window)
{
    return qobject_cast<const QDialog *>(window) || qobject_cast<const ResponseWindow *>(window);
}

void KeyboardHandback::focusWindowChanged(QWindow *window)
{
    QWidget *widget = widgetOf(window);
    if (!widget || widget->windowType() == Qt::Popup || widget->windowType() == Qt::ToolTip)
        return;
    m_keyboardHistory.removeIf([widget](const QPointer<QWidget> &entry) { return !entry || entry == widget; });
    m_keyboardHistory.append(widget);
}

bool KeyboardHandback::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Hide || event->spontaneous() || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (!widget->isWindow() || !handsBackOnClose(widget) || !hasKeyboard(widget))
        return false;
    // After the hide has reached the window manager: a request sent now would come before the
    // unmapping, whose focus change would then win.
    QPointer<QWidget> parent = widget->parentWidget() ? widget->parentWidget()->window() : nullptr;
    QTimer::singleShot(0, this, [this, closing = QPointer<QWidget>(widget), parent] { handBack(closing, parent); });
    return false;
}

QWidget *KeyboardHandback::successorOf(const QWidget *closing, QWidget *parent) const
{
    if (parent && parent != closing && canTakeKeyboard(parent))
        return parent;
    for (auto it = m_keyboardHistory.crbegin(); it != m_keyboardHistory.crend(); ++it) {
        QWidget *window = *it;
        if (window && window != closing && canTakeKeyboard(window))
            return window;
    }
    return nullptr;
}

void KeyboardHandback::handBack(QPointer<QWidget> closing, QPointer<QWidget> parent)
{
    // A closed dialog may be gone already: its parent was noted when it hid.
    QWidget *successor = successorOf(closing, parent);
    if (!successor)
        return;
    // Another window of ours took the keyboard meanwhile (a new dialog, the next response window).
    if (QWidget *active = widgetOf(QGuiApplication::focusWindow());
        active && active != closing && active != successor && active->isVisible())
        return;
    successor->raise();
    successor->activateWindow();
    // The popup and a reply window take the keys in their field; the panel and the other windows
    // keep the control they had (the panel's Add Custom Prompt after its dialog).
    if (auto *floating = qobject_cast<FloatingWindow *>(successor);
        floating && !qobject_cast<QuickActionsWindow *>(floating)) {
        if (QWidget *content = floating->contentView())
            content->setFocus(Qt::ActiveWindowFocusReason);
    }
    WindowHints::requestActivation(*successor);
}
