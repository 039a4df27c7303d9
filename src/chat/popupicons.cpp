/*
 * Draws four named line symbols as vector paths on a 24-unit grid through a custom `QIconEngine`.
 * `PopupIcons::symbol` returns a null icon for any other name. Otherwise it returns an icon whose
 * engine centres the grid in the requested rectangle and scales it to the shorter side. Pixmaps
 * are rendered through the same `paint`, so every size comes from the same paths. The disabled
 * mode dims the stroke color.
 */
#include "popupicons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

using namespace Qt::StringLiterals;

namespace {
// Symbols are drawn on a 24-unit grid and scaled to each requested size.
constexpr qreal grid = 24.0;
// In grid units, so the line thickens with the icon: at 48 pixels it becomes 3.8 pixels wide.
constexpr qreal strokeWidth = 1.9;

// An open box with an arrow through its top: down into it (save) or up out of it (export).
void drawBoxWithArrow(QPainter &painter, bool down)
{
    // The box's outline leaves a gap in its top between x 8 and 16, where the arrow passes
    // through.
    QPainterPath box;
    box.moveTo(8, 10);
    box.lineTo(6, 10);
    box.quadTo(4, 10, 4, 12);
    box.lineTo(4, 19);
    box.quadTo(4, 21, 6, 21);
    box.lineTo(18, 21);
    box.quadTo(20, 21, 20, 19);
    box.lineTo(20, 12);
    box.quadTo(20, 10, 18, 10);
    box.lineTo(16, 10);
    painter.drawPath(box);
    // Both branches draw the same shaft; the arrowhead sits at its lower end (y 15) to point down,
    // or at its upper end (y 2.5) to point up.
    if (down) {
        painter.drawLine(QPointF(12, 2.5), QPointF(12, 15));
        painter.drawPolyline(QPolygonF{QPointF(8, 11), QPointF(12, 15), QPointF(16, 11)});
    } else {
        painter.drawLine(QPointF(12, 2.5), QPointF(12, 15));
        painter.drawPolyline(QPolygonF{QPointF(8, 6.5), QPointF(12, 2.5), QPointF(16, 6.5)});
    }
}

void drawPlusMessage(QPainter &painter)
{
    // A rounded bubble with a tail going down to the lower left.
    QPainterPath bubble;
    bubble.moveTo(7, 4);
    bubble.lineTo(17, 4);
    bubble.quadTo(21, 4, 21, 8);
    bubble.lineTo(21, 13);
    bubble.quadTo(21, 17, 17, 17);
    bubble.lineTo(11, 17);
    bubble.lineTo(6.5, 20.5);
    bubble.lineTo(7, 17);
    bubble.quadTo(3, 17, 3, 13);
    bubble.lineTo(3, 8);
    bubble.quadTo(3, 4, 7, 4);
    painter.drawPath(bubble);
    // The plus is centred in the bubble's body.
    painter.drawLine(QPointF(12, 7.5), QPointF(12, 13.5));
    painter.drawLine(QPointF(9, 10.5), QPointF(15, 10.5));
}

void drawTrash(QPainter &painter)
{
    // The lid line with the handle above it.
    painter.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
    painter.drawPolyline(QPolygonF{QPointF(9, 6.5), QPointF(9.5, 3.5), QPointF(14.5, 3.5), QPointF(15, 6.5)});
    QPainterPath can;
    can.moveTo(6, 6.5);
    can.lineTo(7, 19);
    can.quadTo(7.2, 21, 9, 21);
    can.lineTo(15, 21);
    can.quadTo(16.8, 21, 17, 19);
    can.lineTo(18, 6.5);
    painter.drawPath(can);
    // Two slightly slanted inner lines on the can.
    painter.drawLine(QPointF(10.2, 10), QPointF(10.5, 17.5));
    painter.drawLine(QPointF(13.8, 10), QPointF(13.5, 17.5));
}

class SymbolEngine final : public QIconEngine
{
public:
    SymbolEngine(QString name, QColor color)
        : m_name(std::move(name))
        , m_color(color)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // For example, a 32 by 20 rectangle gives a side of 20, shifts the grid 6 to the right and
        // scales by 20/24.
        const qreal side = qMin(rect.width(), rect.height());
        painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side / grid, side / grid);
        QColor color = m_color;
        // A disabled icon keeps 40% of its color's own opacity.
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.4);
        painter->setPen(QPen(color, strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // No brush, so every path is stroked and none is filled.
        painter->setBrush(Qt::NoBrush);
        // A name outside this chain draws nothing; `symbol` only builds engines for the names
        // `isKnown` accepts.
        if (m_name == u"square.and.arrow.down"_s)
            drawBoxWithArrow(*painter, true);
        else if (m_name == u"square.and.arrow.up"_s)
            drawBoxWithArrow(*painter, false);
        else if (m_name == u"plus.message"_s)
            drawPlusMessage(*painter);
        else if (m_name == u"trash"_s)
            drawTrash(*painter);
        // Undoes the translation, scaling and pen change, so the caller's painter is left as it
        // was.
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap result(size);
        // A new pixmap's contents are undefined, so it is cleared to transparent before drawing.
        result.fill(Qt::transparent);
        QPainter painter(&result);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return result;
    }

    // The copy draws the same symbol in the same color.
    QIconEngine *clone() const override { return new SymbolEngine(m_name, m_color); }

private:
    QString m_name;
    QColor m_color;
};

// Must list the same names that `paint` draws.
bool isKnown(const QString &name)
{
    return name == u"square.and.arrow.down"_s || name == u"square.and.arrow.up"_s || name == u"plus.message"_s
        || name == u"trash"_s;
}
} // namespace

QIcon PopupIcons::symbol(const QString &name, const QColor &color)
{
    // An unknown name gives a null icon rather than an empty drawing.
    if (!isKnown(name))
        return QIcon();
    return QIcon(new SymbolEngine(name, color));
}
