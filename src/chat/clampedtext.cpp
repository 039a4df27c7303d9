/*
 * Draws a text wrapped to the widget's width and cut to at most `m_maxLines` lines. Both the
 * height offered to layouts and the painting take their lines from `clampLines`, so the reserved
 * space matches what is drawn when both use the same width. `setMaxLines` asks for a new layout
 * and a repaint only when the limit actually changes.
 */
#include "clampedtext.h"

#include "quickactionsui.h"

#include <QPainter>

#include <cmath>

namespace QuickActionsUi {

ClampedText::ClampedText(const QString &text, int maxLines, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_maxLines(maxLines)
{
    setFont(Style::font(Style::TextRole::body));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

int ClampedText::heightForWidth(int width) const
{
    // At least one line is counted, so an empty text still reserves one line's height. For
    // example, 3 lines at a line spacing of 16.5 give ceil(49.5) = 50 pixels.
    const qsizetype lines = std::max<qsizetype>(1, clampLines(m_text, font(), width, m_maxLines).lines.size());
    return int(std::ceil(lines * QFontMetricsF(font()).lineSpacing()));
}

void ClampedText::setMaxLines(int maxLines)
{
    if (maxLines == m_maxLines)
        return;
    m_maxLines = maxLines;
    // The height depends on the line count, so the layout must be told before the repaint.
    updateGeometry();
    update();
}

void ClampedText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    paintLines(painter, clampLines(m_text, font(), width(), m_maxLines).lines, font(), QPointF(0, 0));
}

} // namespace QuickActionsUi
