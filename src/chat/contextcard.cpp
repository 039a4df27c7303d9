/*
 * Paints the widget as a rounded card; the half-pixel inset keeps the antialiased edge inside the
 * widget.
 */
#include "contextcard.h"

#include "quickactionsui.h"

#include <QPainter>

namespace QuickActionsUi {

void Card::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintCardBackground(painter,
                        roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Style::Metrics::cornerRadius));
}

} // namespace QuickActionsUi
