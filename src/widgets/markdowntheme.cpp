/*
 * Builds the colours and sizes for rendered Markdown. One theme takes the palette's text colour
 * and makes its secondary colours as see-through tints of it; the other uses fixed colours for
 * dark or light. A style's own body size and text colour come first, then the theme's, then the
 * application font's. Pixel rounding and the code fonts are shared with the renderer and the view.
 */
#include "markdowntheme.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

MarkdownTheme MarkdownTheme::standard(const QPalette &palette)
{
    MarkdownTheme theme;
    theme.text = palette.color(QPalette::Text);
    // Light text means a dark look: a lightness above 0.5, as for white text, counts as dark.
    theme.dark = theme.text.lightnessF() > 0.5;
    theme.background = Qt::transparent;
    QColor tint = theme.text;
    tint.setAlphaF(0.1);
    theme.secondaryBackground = tint;
    QColor secondary = theme.text;
    secondary.setAlphaF(0.7);
    theme.secondaryText = secondary;
    theme.link = theme.dark ? QColor(0x4C8EF8) : QColor(0x2C65CF);
    QColor border = theme.text;
    border.setAlphaF(0.25);
    theme.border = border;
    // 0 lets effectiveBodyPixelSize fall back to the application font.
    theme.bodyPixelSize = 0;
    return theme;
}

MarkdownTheme MarkdownTheme::gitHub(bool dark)
{
    MarkdownTheme theme;
    theme.dark = dark;
    theme.bodyPixelSize = 16;
    if (dark) {
        theme.text = QColor(0xFBFBFC);
        theme.background = QColor(0x18191D);
        theme.secondaryBackground = QColor(0x25262A);
        theme.link = QColor(0x4C8EF8);
        theme.border = QColor(0x42444E);
        theme.secondaryText = QColor(0x9294A0);
    } else {
        theme.text = QColor(0x060606);
        theme.background = QColor(Qt::white);
        theme.secondaryBackground = QColor(0xF7F7F9);
        theme.link = QColor(0x2C65CF);
        theme.border = QColor(0xE4E4E8);
        theme.secondaryText = QColor(0x6B6E7B);
    }
    return theme;
}

qreal MarkdownStyle::effectiveBodyPixelSize() const
{
    // Order: the style's size, the theme's, the font's pixel size, its point size in pixels (10.5
    // pt × 96 / 72 = 14 px).
    if (bodyPixelSize && *bodyPixelSize > 0)
        return *bodyPixelSize;
    if (theme.bodyPixelSize > 0)
        return theme.bodyPixelSize;
    const QFont font = QApplication::font();
    if (font.pixelSize() > 0)
        return font.pixelSize();
    // Point sizes of the application font are at the screen's 96 logical dots per inch.
    return font.pointSizeF() * 96.0 / 72.0;
}

QColor MarkdownStyle::effectiveTextColor() const
{
    // An invalid colour counts as unset.
    return bodyTextColor && bodyTextColor->isValid() ? *bodyTextColor : theme.text;
}
namespace Markdown::Metrics {

int px(qreal value)
{
    // px(5.1) rounds to 5 and is raised to 6; px(13.6) gives 14.
    return std::max(minimumPixelSize, static_cast<int>(std::lround(value)));
}

QStringList monospaceFamilies()
{
    // Built on the first call only; the generic monospace name comes last, after the system's
    // fixed fonts.
    static const QStringList families = [] {
        QStringList list = QFontDatabase::systemFont(QFontDatabase::FixedFont).families();
        list.append(u"monospace"_s);
        return list;
    }();
    return families;
}

} // namespace Markdown::Metrics
