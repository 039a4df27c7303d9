#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

// The system's symbols by the names the rest of the code uses ("doc.on.doc", "checkmark"...): the user's
// icon theme where it has a matching freedesktop icon, else a bundled SVG.
namespace Icons {

QIcon symbol(const QString &name);
// The symbol drawn in one colour, for symbols that take the colour of their text.
QPixmap tinted(const QString &name, QSize size, const QColor &color, qreal devicePixelRatio = 1.0);
// The symbol in its own colours, for multicolour symbols.
QPixmap pixmap(const QString &name, QSize size, qreal devicePixelRatio = 1.0);

// Icon-theme names tried in order, and the bundled file; both empty for an unknown symbol.
QStringList themeNames(const QString &name);
QString bundledPath(const QString &name);

} // namespace Icons
