#pragma once

#include <QColor>
#include <QStringList>

#include <optional>

class QPalette;

// Colours and sizes of rendered Markdown. Sizes are in logical pixels.
struct MarkdownTheme
{
    QColor text;
    QColor background;          // behind the whole text; transparent leaves the widget's own
    QColor secondaryBackground; // inline code, code blocks, table headers
    QColor secondaryText;       // block quotes, task markers
    QColor link;
    QColor border;           // table borders, dividers under headings, horizontal rules
    qreal bodyPixelSize = 0; // 0: the application font's size
    bool dark = true;

    // The plain look of the popup: the palette's text on no background, the application's body font.
    static MarkdownTheme standard(const QPalette &palette);
    // In the style of GitHub's Markdown rendering: 16 px body text, its dark or light colours.
    static MarkdownTheme gitHub(bool dark);
};

// What a rendering uses: the theme, then a body size and text colour that replace the theme's own.
struct MarkdownStyle
{
    MarkdownTheme theme = MarkdownTheme::gitHub(true);
    std::optional<qreal> bodyPixelSize;
    std::optional<QColor> bodyTextColor;

    qreal effectiveBodyPixelSize() const;
    QColor effectiveTextColor() const;
};

// The measures of rendered Markdown, shared by the renderer that lays blocks out and the view that draws
// the boxes, bars and lines around them.
namespace Markdown::Metrics {

// Sizes relative to the body text size.
inline constexpr qreal inlineCodeScale = 0.85;
inline constexpr qreal codeBlockScale = 0.85;
inline constexpr qreal headingScales[6] = {2.0, 1.5, 1.25, 1.0, 0.875, 0.85}; // levels 1 to 6, as GitHub draws them
inline constexpr qreal blockSpacing = 0.75;                                   // between blocks
inline constexpr qreal tightItemSpacing = 0.2;                                // between the items of a tight list
inline constexpr qreal headingTopSpacing = 1.2;                               // above a heading
inline constexpr qreal listIndent = 1.8;                                      // one level of list indentation
inline constexpr qreal codePadding = 0.75;                                    // around the text of a code block
inline constexpr qreal tableCellPadding = 0.45;                               // inside table cells
inline constexpr qreal quotePadding = 0.8;                                    // between a quote's bar and its text

// Sizes in pixels.
inline constexpr qreal codeBoxRadius = 6;
inline constexpr qreal quoteBarWidth = 3;
inline constexpr qreal headingRuleHeight = 1;
inline constexpr qreal thematicBreakHeight = 3;
inline constexpr int minimumPixelSize = 6; // no text smaller, whatever the scales give

// A text size in whole pixels, never below the smallest.
int px(qreal value);
// The fonts of code: the system's fixed font, then any monospaced one.
QStringList monospaceFamilies();

} // namespace Markdown::Metrics
