#include "busyindicator.h"

#include "quickactionsui.h"

#include <QPainter>

using namespace Qt::StringLiterals;

namespace QuickActionsUi {

namespace {
constexpr qreal busyIndicatorScale = 0.8;
constexpr int busyIndicatorDiameter = 20;
constexpr int busyFrameInterval = 33; // ms between frames of the spinning arc (about 30 fps)
} // namespace

BusyIndicator::BusyIndicator(QWidget *parent)
    : QWidget(parent)
{
    const int side = qRound(busyIndicatorDiameter * busyIndicatorScale);
    setFixedSize(side, side);
    m_timer.setInterval(busyFrameInterval);
    m_timer.callOnTimeout(this, [this] {
        m_angle = (m_angle + 12) % 360;
        update();
    });
    setAccessibleName(u"Processing"_s);
}

void BusyIndicator::showEvent(QShowEvent *)
{
    m_timer.start();
}

void BusyIndicator::hideEvent(QHideEvent *)
{
    m_timer.stop();
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = 2.0;
    const QRectF ring = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    painter.setPen(QPen(white(0.15), stroke));
    painter.drawEllipse(ring);
    painter.setPen(QPen(white(0.8), stroke, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(ring, -m_angle * 16, 100 * 16);
}

} // namespace QuickActionsUi
