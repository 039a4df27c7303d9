#include "floatingwindow.h"

#include "desktop/windowhints.h"
#include "widgets/style.h"
#include "windowmanager.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

using namespace Qt::StringLiterals;

namespace {
// Height of the strip at the top that holds the close control (and the title where one shows).
constexpr int titleBarHeight = 28;

bool insideScrollingContent(const QWidget *widget, const QWidget *window)
{
    for (const QWidget *w = widget; w && w != window; w = w->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea *>(w))
            return true;
    }
    return false;
}
} // namespace

ManagedWindow::ManagedWindow(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{}

ManagedWindow::~ManagedWindow() = default;

WindowManager *ManagedWindow::delegate() const
{
    return m_delegate;
}

void ManagedWindow::setDelegate(WindowManager *delegate)
{
    m_delegate = delegate;
}

void ManagedWindow::closeEvent(QCloseEvent *event)
{
    if (m_delegate)
        m_delegate->windowWillClose(this);
    m_closed = true;
    event->accept();
}

void ManagedWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_delegate)
        m_delegate->windowDidBecomeKey(this);
    QWidget::changeEvent(event);
}

FloatingWindow::FloatingWindow(const QSize &contentSize, const QColor &background, bool showTitle, bool titleStrip)
    : ManagedWindow(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_background(background)
    , m_translucent(WindowHints::compositorActive())
{
    // Without a compositing manager the transparent corners of a translucent window show whatever
    // the server leaves there (black wedges): such a window draws square and opaque instead.
    if (m_translucent)
        setAttribute(Qt::WA_TranslucentBackground);
    else
        m_background.setAlpha(255);
    setAttribute(Qt::WA_DeleteOnClose);
    setMouseTracking(true);

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(resizeMargin, resizeMargin, resizeMargin, resizeMargin);
    m_layout->setSpacing(0);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(6, 0, 6, 0);
    m_closeButton = new QToolButton(this);
    m_closeButton->setText(u"✕"_s);
    m_closeButton->setToolTip(u"Close"_s);
    m_closeButton->setAccessibleName(u"Close"_s);
    m_closeButton->setAutoRaise(true);
    m_closeButton->setFocusPolicy(Qt::NoFocus);
    m_closeButton->setCursor(Qt::ArrowCursor);
    connect(m_closeButton, &QToolButton::clicked, this, &FloatingWindow::dismiss);
    bar->addWidget(m_closeButton);
    if (showTitle) {
        m_titleLabel = new QLabel(this);
        m_titleLabel->setAlignment(Qt::AlignCenter);
        m_titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(this, &QWidget::windowTitleChanged, m_titleLabel, &QLabel::setText);
        bar->addWidget(m_titleLabel, 1);
        bar->addSpacing(m_closeButton->sizeHint().width());
    } else {
        bar->addStretch(1);
    }
    auto *barWidget = new QWidget(this);
    barWidget->setFixedHeight(titleBarHeight);
    barWidget->setLayout(bar);
    barWidget->setMouseTracking(true);
    m_layout->addWidget(barWidget);
    barWidget->setVisible(titleStrip);

    resize(contentSize);
}

FloatingWindow::~FloatingWindow() = default;

void FloatingWindow::dismiss()
{
    close();
}

void FloatingWindow::closeEvent(QCloseEvent *event)
{
    // The one close path: the close control, the application and the window manager (Alt+F4, the
    // frame's close) all arrive here; the class's own step runs once, before the delegate hears.
    if (!closeHandled() && !std::exchange(m_closeStepDone, true))
        aboutToClose();
    ManagedWindow::closeEvent(event);
}

void FloatingWindow::closeOnEscape()
{
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &FloatingWindow::dismiss);
}

void FloatingWindow::setFloatingLevel()
{
    if (QWindow *handle = windowHandle())
        handle->setFlag(Qt::WindowStaysOnTopHint, true);
    else if (!(windowFlags() & Qt::WindowStaysOnTopHint))
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void FloatingWindow::makeKeyAndOrderFront()
{
    m_wantsKey = true;
    if (!isVisible() && !std::exchange(m_taskbarHintsSet, true))
        WindowHints::keepOutOfTaskbar(*this);
    show();
    raise();
    activateWindow();
    // The hosted view's focus proxy (the popup's input field, the reply's follow-up field) or the
    // view itself takes the keys.
    if (m_content)
        m_content->setFocus(Qt::ActiveWindowFocusReason);
    // A mapped window can ask the window manager itself: Qt's own request carries the time of our
    // last event, which a window manager's focus-stealing prevention may find too old, since the
    // keys the user pressed went to the other application. (A window still being mapped asks at
    // its first exposure.)
    if (windowHandle() && windowHandle()->isExposed()) {
        // Asked now: a later exposure (a dialog over it closing) is no showing to take the keys at.
        m_wantsKey = false;
        WindowHints::requestActivation(*this);
    }
}

void FloatingWindow::prepareToShow()
{
    if (isVisible())
        return;
    ensurePolished();
    if (QLayout *layout = this->layout())
        layout->activate();
    create();
    if (!std::exchange(m_taskbarHintsSet, true))
        WindowHints::keepOutOfTaskbar(*this);
}

void FloatingWindow::setContentView(QWidget *content)
{
    if (!content)
        return;
    content->setParent(this);
    m_layout->addWidget(content, 1);
    m_content = content;
}

void FloatingWindow::releaseContentView(bool immediately)
{
    QWidget *content = m_content;
    m_content = nullptr;
    if (!content)
        return;
    m_layout->removeWidget(content);
    if (immediately) {
        delete content;
        return;
    }
    content->hide();
    content->setParent(nullptr);
    content->deleteLater();
}

void FloatingWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_translucent) {
        painter.fillRect(rect(), m_background);
        painter.setPen(QColor(255, 255, 255, 40));
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Style::Metrics::cornerRadius,
                        Style::Metrics::cornerRadius);
    painter.fillPath(path, m_background);
    painter.setPen(QColor(255, 255, 255, 40));
    painter.drawPath(path);
}

Qt::Edges FloatingWindow::edgesAt(const QPoint &position) const
{
    Qt::Edges edges;
    if (position.x() < resizeMargin)
        edges |= Qt::LeftEdge;
    if (position.x() >= width() - resizeMargin)
        edges |= Qt::RightEdge;
    if (position.y() < resizeMargin)
        edges |= Qt::TopEdge;
    if (position.y() >= height() - resizeMargin)
        edges |= Qt::BottomEdge;
    return edges;
}

void FloatingWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        ManagedWindow::mousePressEvent(event);
        return;
    }
    // Presses that a child ignored arrive here too: one on scrolling content (reply text, the empty
    // space of the conversation) is no handle to drag by.
    const QPoint local = mapFromGlobal(event->globalPosition().toPoint());
    const Qt::Edges edges = edgesAt(local);
    const bool onBackground = !insideScrollingContent(childAt(local), this);
    if (onBackground || edges)
        m_drag = Drag{event->globalPosition().toPoint(), geometry(), edges, false};
    event->accept();
}

void FloatingWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (m_drag && !(event->buttons() & Qt::LeftButton))
        m_drag.reset(); // the release went elsewhere
    if (m_drag) {
        const QPoint delta = event->globalPosition().toPoint() - m_drag->pressGlobal;
        if (!m_drag->active && delta.manhattanLength() < QApplication::startDragDistance())
            return;
        m_drag->active = true;
        const QRect start = m_drag->startGeometry;
        const Qt::Edges edges = m_drag->edges;
        if (!edges) {
            move(start.topLeft() + delta);
            return;
        }
        const QSize minimum = minimumSize();
        const QSize maximum = maximumSize();
        QRect wanted = start;
        if (edges & Qt::LeftEdge)
            wanted.setLeft(std::clamp(start.left() + delta.x(), start.right() + 1 - maximum.width(),
                                      start.right() + 1 - minimum.width()));
        if (edges & Qt::RightEdge)
            wanted.setWidth(std::clamp(start.width() + delta.x(), minimum.width(), maximum.width()));
        if (edges & Qt::TopEdge)
            wanted.setTop(std::clamp(start.top() + delta.y(), start.bottom() + 1 - maximum.height(),
                                     start.bottom() + 1 - minimum.height()));
        if (edges & Qt::BottomEdge)
            wanted.setHeight(std::clamp(start.height() + delta.y(), minimum.height(), maximum.height()));
        setGeometry(wanted);
        return;
    }
    updateCursor(event->position().toPoint());
}

void FloatingWindow::updateCursor(const QPoint &position)
{
    const Qt::Edges edges = edgesAt(position);
    if ((edges & Qt::LeftEdge && edges & Qt::TopEdge) || (edges & Qt::RightEdge && edges & Qt::BottomEdge))
        setCursor(Qt::SizeFDiagCursor);
    else if ((edges & Qt::RightEdge && edges & Qt::TopEdge) || (edges & Qt::LeftEdge && edges & Qt::BottomEdge))
        setCursor(Qt::SizeBDiagCursor);
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        setCursor(Qt::SizeHorCursor);
    else if (edges & (Qt::TopEdge | Qt::BottomEdge))
        setCursor(Qt::SizeVerCursor);
    else
        unsetCursor();
}

void FloatingWindow::mouseReleaseEvent(QMouseEvent *event)
{
    m_drag.reset();
    ManagedWindow::mouseReleaseEvent(event);
}

void FloatingWindow::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    auto *button = qobject_cast<QAbstractButton *>(focusWidget());
    if (enter && !(event->modifiers() & ~Qt::KeypadModifier) && button && button->isEnabled()) {
        button->animateClick();
        event->accept();
        return;
    }
    ManagedWindow::keyPressEvent(event);
}

bool FloatingWindow::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Leave:
        // The pointer leaving a resize band over a child must not keep the resize cursor.
        unsetCursor();
        break;
    case QEvent::Hide:
        m_taskbarHintsSet = false;
        [[fallthrough]];
    case QEvent::WindowDeactivate:
        // A drag never outlives the window's focus or its showing.
        m_drag.reset();
        break;
    case QEvent::Expose:
        // The first exposure after makeKeyAndOrderFront(): the window is mapped and managed now.
        if (m_wantsKey && windowHandle() && windowHandle()->isExposed()) {
            m_wantsKey = false;
            // In case the window manager dropped the states set before mapping.
            WindowHints::keepOutOfTaskbar(*this);
            if (!isActiveWindow())
                WindowHints::requestActivation(*this);
        }
        break;
    default:
        break;
    }
    return ManagedWindow::event(event);
}

std::optional<QPoint> positionNearPointer(const QPoint &pointer, const QList<ScreenArea> &screens, const QSize &size)
{
    for (const ScreenArea &screen : screens) {
        if (!screen.geometry.contains(pointer))
            continue;
        QPoint origin(pointer.x() - size.width() / 2, pointer.y() - size.height() / 2);
        const QRect area = screen.available.isValid() ? screen.available : screen.geometry;
        // Right and bottom first, so that a window larger than the area keeps its top-left corner inside.
        origin.setX(std::max(std::min(origin.x(), area.right() + 1 - size.width()), area.left()));
        origin.setY(std::max(std::min(origin.y(), area.bottom() + 1 - size.height()), area.top()));
        return origin;
    }
    return std::nullopt;
}

void positionNearMouse(QWidget &window)
{
    QList<ScreenArea> screens;
    const QList<QScreen *> all = QGuiApplication::screens();
    for (QScreen *screen : all)
        screens.append({screen->geometry(), screen->availableGeometry()});
    if (const std::optional<QPoint> origin =
            positionNearPointer(QCursor::pos(), screens, window.frameGeometry().size()))
        window.move(*origin);
}

void centreOnScreenUnderPointer(QWidget &window)
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        window.move(screen->availableGeometry().center() - window.rect().center());
}

QSize sizeToShowContent(const QWidget &window, QSize size)
{
    size = size.expandedTo(window.sizeHint());
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    return size;
}
