/*
 * Helpers shared by the quick-actions widgets: makeLabel builds colored plain-text labels, the
 * card helpers fill rounded shapes, and clampLines breaks text into a bounded number of wrapped
 * lines that paintLines then draws one under another.
 */
#include "quickactionsui.h"

#include <QLabel>
#include <QPainter>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace QuickActionsUi {

QLabel *makeLabel(const QString &text, const QFont &labelFont, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(labelFont);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
    // Plain text keeps markup in prompts or captured text from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

void paintCardBackground(QPainter &painter, const QPainterPath &shape)
{
    // The three translucent fills blend one over another in this order; swapping them changes the
    // resulting tint.
    painter.fillPath(shape, Style::black(0.15));
    painter.fillPath(shape, Style::white(0.16 * 0.7));
    painter.fillPath(shape, Style::black(0.05));
}

QPainterPath roundedRect(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

ClampedLines clampLines(const QString &text, const QFont &font, int width, int maxLines)
{
    ClampedLines result;
    width = std::max(width, 1);
    QString normalized = text;
    normalized.replace(u"\r\n"_s, u"\n"_s);
    const QStringList paragraphs = normalized.split(u'\n');
    for (qsizetype p = 0; p < paragraphs.size() && !result.truncated; ++p) {
        const QString &paragraph = paragraphs.at(p);
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // Truncation is set only once a further line actually exists: with maxLines 2 and
            // three wrapped lines, the third sets truncated and is not kept.
            if (result.lines.size() == maxLines) {
                result.truncated = true;
                break;
            }
            line.setLineWidth(width);
            result.lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
    }
    if (result.truncated && !result.lines.isEmpty()) {
        const QFontMetricsF metrics(font);
        const QString ellipsis = u"…"_s;
        QString &last = result.lines.last();
        // Elides the last line to leave room for the ellipsis, then appends it when elidedText did
        // not already end with one, as when the line fit.
        last = metrics.elidedText(last, Qt::ElideRight, width - metrics.horizontalAdvance(ellipsis));
        if (!last.endsWith(ellipsis))
            last += ellipsis;
    }
    return result;
}

void paintLines(QPainter &painter, const QStringList &lines, const QFont &font, QPointF origin)
{
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    for (const QString &line : lines) {
        // drawText takes the baseline, so each line is placed an ascent below its top and the next
        // starts one line spacing lower.
        painter.drawText(QPointF(origin.x(), origin.y() + metrics.ascent()), line);
        origin.ry() += metrics.lineSpacing();
    }
}

} // namespace QuickActionsUi
