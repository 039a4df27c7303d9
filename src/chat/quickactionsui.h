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

// What the widgets of the quick-actions panel share: metrics, colours, fonts and text layout.
namespace QuickActionsUi {

// Layout metrics, in device-independent pixels.
constexpr int defaultInset = Style::Metrics::rowInset; // the standard padding around rows, cards and bars
constexpr int customRowHeight = 60;                    // the slot of one custom prompt in its list

using Style::TextRole;

QColor gray(qreal alpha = 1.0);
QColor white(qreal alpha);
QColor black(qreal alpha);
inline constexpr QColor blue = Style::SystemColor::blue;
inline constexpr QColor red = Style::SystemColor::red;
inline constexpr QColor orange = Style::SystemColor::orange;
inline constexpr QColor secondaryText = Style::SystemColor::secondaryText;

QFont textFont(TextRole role, QFont::Weight weight = QFont::Normal);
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
