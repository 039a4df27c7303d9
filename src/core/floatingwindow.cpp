#include "floatingwindow.h"

#include "windowmanager.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {
// Height of the strip at the top that holds the close control (and the title where one shows).
constexpr int titleBarHeight = 28;
} // namespace

ManagedWindow::ManagedWindow(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
}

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

FloatingWindow::FloatingWindow(const QSize &contentSize, const QColor &background, bool showTitle)
    : ManagedWindow(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_background(background)
{
    setAttribute(Qt::WA_TranslucentBackground);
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
    connect(m_closeButton, &QToolButton::clicked, this, [this] { close(); });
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

    resize(contentSize);
}

FloatingWindow::~FloatingWindow() = default;

void FloatingWindow::close()
{
    aboutToClose();
    QWidget::close();
}

void FloatingWindow::setFloatingLevel()
{
    if (QWindow *handle = windowHandle())
        handle->setFlag(Qt::WindowStaysOnTopHint, true);
    else if (!(windowFlags() & Qt::WindowStaysOnTopHint))
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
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
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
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
    const Qt::Edges edges = edgesAt(event->position().toPoint());
    QWindow *handle = windowHandle();
    if (handle && edges && handle->startSystemResize(edges)) {
        event->accept();
        return;
    }
    if (handle && !edges && handle->startSystemMove()) {
        event->accept();
        return;
    }
    if (!edges)
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void FloatingWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragOffset && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *m_dragOffset);
        return;
    }
    const Qt::Edges edges = edgesAt(event->position().toPoint());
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
    m_dragOffset.reset();
    ManagedWindow::mouseReleaseEvent(event);
}

bool FloatingWindow::event(QEvent *event)
{
    // The pointer leaving a resize band over a child must not keep the resize cursor.
    if (event->type() == QEvent::Leave)
        unsetCursor();
    return ManagedWindow::event(event);
}

std::optional<QPoint> positionNearPointer(const QPoint &pointer, const QList<QRect> &screens, const QSize &size)
{
    for (const QRect &screen : screens) {
        if (screen.contains(pointer))
            return QPoint(pointer.x() - size.width() / 2, pointer.y() - size.height() / 2);
    }
    return std::nullopt;
}

void positionNearMouse(QWidget &window)
{
    QList<QRect> screens;
    const QList<QScreen *> all = QGuiApplication::screens();
    for (QScreen *screen : all)
        screens.append(screen->geometry());
    if (const std::optional<QPoint> origin = positionNearPointer(QCursor::pos(), screens, window.frameGeometry().size()))
        window.move(*origin);
}
