#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

class QPainter;
class QRectF;

// Every symbol of the application, by the names the rest of the code uses ("doc.on.doc", "trash"...):
// the user's icon theme where it has a matching freedesktop icon, else a bundled SVG, else line art
// drawn in code (the popup's toolbar and the quick-actions panel).
namespace Icons {

// Any symbol in one colour, faded when disabled, sharp at every size; empty for an unknown name.
QIcon symbol(const QString &name, const QColor &color);
// Draws any symbol in `color` centred in `box`; a filled drawn symbol shows its inner mark in `cutout`.
void paint(QPainter &painter, const QString &name, const QRectF &box, const QColor &color,
           const QColor &cutout = Qt::transparent);

// The themed or bundled symbols: the icon in its own colours.

QIcon symbol(const QString &name);
// The symbol drawn in one colour, for symbols that take the colour of their text.
QPixmap tinted(const QString &name, QSize size, const QColor &color, qreal devicePixelRatio = 1.0);
// The symbol in its own colours, for multicolour symbols.
QPixmap pixmap(const QString &name, QSize size, qreal devicePixelRatio = 1.0);

// Icon-theme names tried in order, and the bundled file; both empty for an unknown symbol.
QStringList themeNames(const QString &name);
QString bundledPath(const QString &name);

} // namespace Icons
