#pragma once

#include <QColor>
#include <QRectF>
#include <QStringView>

class QPainter;

// The symbols that the icon source draws in code, as line art in one colour, so they look the same
// on every desktop: "square.and.arrow.down", "square.and.arrow.up", "plus.message", "trash",
// "chevron.right", "plus.circle.fill" (its plus in `cutout`), "photo" and "video". Used through Icons.
namespace DrawnSymbols {

bool contains(QStringView name);
// Draws the symbol centred in `box`; false for a name it does not draw.
bool paint(QPainter &painter, QStringView name, const QRectF &box, const QColor &color, const QColor &cutout);

} // namespace DrawnSymbols
