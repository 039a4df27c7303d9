#pragma once

#include "widgets/style.h"

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QStringList>

class QLabel;
class QPainter;
class QWidget;

// What the widgets of the quick-actions panel share besides their look (which is `Style`'s): labels,
// card backgrounds and text layout.
namespace QuickActionsUi {

QLabel *makeLabel(const QString &text, const QFont &labelFont, const QColor &color, QWidget *parent = nullptr);

// The translucent fill of rows and context cards: a dark veil, a thin frosted layer and a faint
// second veil, as three layers over the panel's gradient.
void paintCardBackground(QPainter &painter, const QPainterPath &shape);
QPainterPath roundedRect(const QRectF &rect, qreal radius);

struct ClampedLines
{
    QStringList lines;
    bool truncated = false;
};

// Breaks `text` into lines of at most `width` (explicit line breaks start new lines) and keeps
// the first `maxLines`; when more would follow, the last kept line ends in an ellipsis.
ClampedLines clampLines(const QString &text, const QFont &font, int width, int maxLines);
void paintLines(QPainter &painter, const QStringList &lines, const QFont &font, QPointF origin);

} // namespace QuickActionsUi
