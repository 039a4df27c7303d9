/*
 * Draws a busy ring whose arc turns once every 900 ms. A looping QVariantAnimation runs from 0 to
 * 360, and each value is stored as the angle and triggers a repaint; the animation starts on show
 * and stops on hide. The paint draws the full track ring, then a 100-degree arc at the current
 * angle, then the caption if there is one.
 */
#include "busyindicator.h"

#include <QFontMetrics>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {
// One turn of the arc.
constexpr int turnMs = 900;
// The arc's length, in degrees.
constexpr int arcDegrees = 100;
} // namespace

// Delegates with an empty caption, then fixes the widget to the ring's square and replaces the
// empty accessible name set by the other constructor.
BusyIndicator::BusyIndicator(const Look &look, QWidget *parent)
    : BusyIndicator(look, Caption{}, parent)
{
    setFixedSize(m_look.side, m_look.side);
    setAccessibleName(u"Processing"_s);
}

BusyIndicator::BusyIndicator(const Look &look, Caption caption, QWidget *parent)
    : QWidget(parent)
    , m_look(look)
    , m_caption(std::move(caption))
    , m_spin(new QVariantAnimation(this))
{
    setAccessibleName(m_caption.text);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(turnMs);
    // A loop count of -1 repeats until hideEvent stops it.
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toReal();
        update();
    });
}

QFont BusyIndicator::captionFont() const
{
    QFont caption = font();
    caption.setPixelSize(m_caption.pixelSize);
    return caption;
}

QSize BusyIndicator::sizeHint() const
{
    const QMargins margins = contentsMargins();
    QSize size(m_look.side, m_look.side);
    if (!m_caption.text.isEmpty()) {
        const QFontMetrics metrics(captionFont());
        // For example, side 16, gap 6 and text 60 pixels wide give a width of 82; the height is
        // the larger of the side and the font's line height, before margins are added.
        size = QSize(size.width() + m_caption.gap + metrics.horizontalAdvance(m_caption.text),
                     std::max(size.height(), metrics.height()));
    }
    return size.grownBy(margins);
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_spin->start();
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_spin->stop();
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF content = contentsRect();
    // The square sits at the left, centred vertically: a content height of 30 with side 16 puts
    // its top 7 pixels below the content's top.
    const QRectF square(content.left(), content.top() + (content.height() - m_look.side) / 2.0, m_look.side,
                        m_look.side);
    const QRectF ring = square.adjusted(m_look.inset, m_look.inset, -m_look.inset, -m_look.inset);
    painter.setPen(QPen(m_look.track, m_look.lineWidth));
    painter.drawEllipse(ring);
    painter.setPen(QPen(m_look.arc, m_look.lineWidth, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, counter-clockwise; negating the angle makes the
    // arc turn clockwise as the animation advances.
    painter.drawArc(ring, qRound(-m_angle * 16), arcDegrees * 16);
    if (m_caption.text.isEmpty())
        return;
    painter.setFont(captionFont());
    // The text starts one gap right of the square and is centred vertically in the contents rect.
    painter.drawText(QRectF(square.right() + m_caption.gap, content.top(), width(), content.height()), Qt::AlignVCenter,
                     m_caption.text);
}
