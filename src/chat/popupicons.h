#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// The popup's symbols, drawn as simple line art in one colour so they look the same on every
// desktop: "square.and.arrow.down" (save), "square.and.arrow.up" (export), "plus.message"
// (new chat) and "trash" (clear). An unknown name gives an empty icon.
namespace PopupIcons {
QIcon symbol(const QString &name, const QColor &color);
}
