/*
 * Draws a fixed set of named symbols in code with QPainter. A lookup table maps each name to a
 * drawing function, and the public contains and paint both go through the private find. Grid
 * symbols are path art in 24-unit coordinates that onGrid translates and scales into the box,
 * stroked with one rounded pen. Scaled symbols compute their geometry from the box's shorter side
 * in drawScaled. paint wraps every drawing in save and restore, so the transforms, pens and
 * brushes set while drawing do not carry over to the caller's painter.
 */
#include "drawnsymbols.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Line art on a 24-unit grid, scaled to each requested size, stroked in one colour.
constexpr qreal grid = 24.0;
// In grid units, so the stroke scales with the symbol: a 48-pixel box gives a scale of 2 and a
// stroke of 3.8 pixels.
constexpr qreal gridStrokeWidth = 1.9;

// An open box with an arrow through its top: down into it (save) or up out of it (export).
void drawBoxWithArrow(QPainter &painter, bool down)
{
    // The outline starts and ends on the top edge at x 8 and x 16, leaving a gap in the lid where
    // the arrow's shaft passes at x 12.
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
    // Both directions share the same shaft; only the head differs, with its point at the bottom
    // end for down and at the top end for up.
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
    // One closed outline, a rounded rectangle with a tail dropping to the lower left, followed by
    // a plus centred at (12, 10.5).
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
    painter.drawLine(QPointF(12, 7.5), QPointF(12, 13.5));
    painter.drawLine(QPointF(9, 10.5), QPointF(15, 10.5));
}

void drawTrash(QPainter &painter)
{
    // The lid line comes first, then the handle above it, then the can, which is left open at the
    // top where the lid lies.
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
    painter.drawLine(QPointF(10.2, 10), QPointF(10.5, 17.5));
    painter.drawLine(QPointF(13.8, 10), QPointF(13.5, 17.5));
}

// Draws `draw` on the 24-unit grid, centred in `box`.
void onGrid(QPainter &painter, const QRectF &box, const QColor &color, void (*draw)(QPainter &))
{
    // Worked: a 40 by 24 box gives a side of 24, an offset of 8 across and 0 down, and a scale of
    // 1, so the symbol stays square and centred whatever the box's shape.
    const qreal side = std::min(box.width(), box.height());
    painter.translate(box.x() + (box.width() - side) / 2.0, box.y() + (box.height() - side) / 2.0);
    painter.scale(side / grid, side / grid);
    // No brush, so grid symbols are outlines only, closed paths such as the bubble included.
    painter.setPen(QPen(color, gridStrokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    draw(painter);
}

// The symbols drawn by drawScaled; each case of its switch handles one of them.
enum class Scaled { chevronRight, plusCircleFill, photo, video };

// Symbols drawn in proportion to their box, with strokes that grow with it.
void drawScaled(QPainter &painter, Scaled symbol, const QRectF &box, const QColor &color, const QColor &cutout)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Each symbol works in a square of the shorter side, centred in the box.
    const qreal size = std::min(box.width(), box.height());
    const QRectF square(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
    // The stroke grows with the size but never drops below 1.5: a 22-pixel box gives 2, and an
    // 11-pixel box gives 1.5.
    QPen pen(color, std::max(1.5, size / 11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (symbol) {
    case Scaled::chevronRight: {
        painter.setPen(pen);
        // Worked: a 22-pixel square gives a width of 7.04 and a height of 13.64, with the point
        // w/2 to the right of the centre.
        const qreal w = size * 0.32;
        const qreal h = size * 0.62;
        const QPointF c = square.center();
        painter.drawPolyline(
            QList<QPointF>{{c.x() - w / 2, c.y() - h / 2}, {c.x() + w / 2, c.y()}, {c.x() - w / 2, c.y() + h / 2}});
        break;
    }
    case Scaled::plusCircleFill: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The disc is filled in color, with no outline, and inset by one pixel on each side.
        painter.drawEllipse(square.adjusted(1, 1, -1, -1));
        // The plus is stroked in cutout over the disc, thicker than the outline pen (size/9, at
        // least 1.6), its arms reaching 0.24 of the size from the centre.
        QPen plusPen(cutout, std::max(1.6, size / 9), Qt::SolidLine, Qt::RoundCap);
        painter.setPen(plusPen);
        const QPointF c = square.center();
        const qreal arm = size * 0.24;
        painter.drawLine(QPointF(c.x() - arm, c.y()), QPointF(c.x() + arm, c.y()));
        painter.drawLine(QPointF(c.x(), c.y() - arm), QPointF(c.x(), c.y() + arm));
        break;
    }
    case Scaled::photo: {
        painter.setPen(pen);
        // A landscape frame, 6% of the size in from each side and 16% in from the top and bottom.
        const QRectF frame = square.adjusted(size * 0.06, size * 0.16, -size * 0.06, -size * 0.16);
        painter.drawRoundedRect(frame, size * 0.1, size * 0.1);
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        const qreal sun = size * 0.13;
        painter.drawEllipse(QPointF(frame.left() + frame.width() * 0.28, frame.top() + frame.height() * 0.32), sun,
                            sun);
        QPainterPath hills;
        // The hills begin and end one pen width in from the frame's lower corners.
        hills.moveTo(frame.left() + pen.widthF(), frame.bottom() - pen.widthF());
        hills.lineTo(frame.left() + frame.width() * 0.38, frame.top() + frame.height() * 0.5);
        hills.lineTo(frame.left() + frame.width() * 0.58, frame.top() + frame.height() * 0.72);
        hills.lineTo(frame.left() + frame.width() * 0.74, frame.top() + frame.height() * 0.56);
        hills.lineTo(frame.right() - pen.widthF(), frame.bottom() - pen.widthF());
        hills.closeSubpath();
        painter.drawPath(hills);
        break;
    }
    case Scaled::video: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The body takes the left 62% of the square; the lens is a triangle with its tip just
        // right of the body and its base near the square's right edge.
        const QRectF body(square.left() + size * 0.04, square.top() + size * 0.24, size * 0.62, size * 0.52);
        painter.drawRoundedRect(body, size * 0.1, size * 0.1);
        QPainterPath lens;
        lens.moveTo(body.right() + size * 0.04, body.center().y());
        lens.lineTo(square.right() - size * 0.02, body.top() + size * 0.04);
        lens.lineTo(square.right() - size * 0.02, body.bottom() - size * 0.04);
        lens.closeSubpath();
        painter.drawPath(lens);
        break;
    }
    }
    painter.restore();
}

// A symbol name paired with the function that draws it; grid entries ignore cutout.
struct Entry
{
    QLatin1StringView name;
    void (*draw)(QPainter &painter, const QRectF &box, const QColor &color, const QColor &cutout);
};

// Capture-free lambdas convert to Entry's plain function pointer, adapting each drawing to the
// shared signature.
const Entry drawn[] = {
    {"square.and.arrow.down"_L1,
     [](QPainter &p, const QRectF &b, const QColor &c, const QColor &) {
         onGrid(p, b, c, [](QPainter &q) { drawBoxWithArrow(q, true); });
     }},
    {"square.and.arrow.up"_L1,
     [](QPainter &p, const QRectF &b, const QColor &c, const QColor &) {
         onGrid(p, b, c, [](QPainter &q) { drawBoxWithArrow(q, false); });
     }},
    {"plus.message"_L1,
     [](QPainter &p, const QRectF &b, const QColor &c, const QColor &) { onGrid(p, b, c, drawPlusMessage); }},
    {"trash"_L1, [](QPainter &p, const QRectF &b, const QColor &c, const QColor &) { onGrid(p, b, c, drawTrash); }},
    {"chevron.right"_L1,
     [](QPainter &p, const QRectF &b, const QColor &c, const QColor &k) {
         drawScaled(p, Scaled::chevronRight, b, c, k);
     }},
    {"plus.circle.fill"_L1,
     [](QPainter &p, const QRectF &b, const QColor &c, const QColor &k) {
         drawScaled(p, Scaled::plusCircleFill, b, c, k);
     }},
    {"photo"_L1,
     [](QPainter &p, const QRectF &b, const QColor &c, const QColor &k) { drawScaled(p, Scaled::photo, b, c, k); }},
    {"video"_L1,
     [](QPainter &p, const QRectF &b, const QColor &c, const QColor &k) { drawScaled(p, Scaled::video, b, c, k); }},
};

// Linear search by exact, case-sensitive name; returns null when no entry matches.
const Entry *find(QStringView name)
{
    for (const Entry &entry : drawn)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

} // namespace

namespace DrawnSymbols {

bool contains(QStringView name)
{
    return find(name) != nullptr;
}

// Unknown names leave the painter untouched and return false. Otherwise antialiasing is on for
// this drawing only, and restore undoes it along with any state the drawing changed.
bool paint(QPainter &painter, QStringView name, const QRectF &box, const QColor &color, const QColor &cutout)
{
    const Entry *entry = find(name);
    if (!entry)
        return false;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    entry->draw(painter, box, color, cutout);
    painter.restore();
    return true;
}

} // namespace DrawnSymbols
