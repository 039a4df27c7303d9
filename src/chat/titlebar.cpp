#include "titlebar.h"

#include "quickactionsui.h"

#include <QPainter>
#include <QPainterPath>

namespace QuickActionsUi {

void TitleBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = rect();
    const qreal cornerRadius = Style::Metrics::cornerRadius;
    path.moveTo(r.topLeft());
    path.lineTo(r.topRight());
    path.lineTo(r.right(), r.bottom() - cornerRadius);
    path.quadTo(r.bottomRight(), QPointF(r.right() - cornerRadius, r.bottom()));
    path.lineTo(r.left() + cornerRadius, r.bottom());
    path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - cornerRadius));
    path.closeSubpath();
    painter.fillPath(path, Style::black(0.15));
}

} // namespace QuickActionsUi
