#include "placeholderimage.h"

#include "foundation/graphemes.h"
#include "foundation/log.h"
#include "lineprinter.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace PlaceholderImage {
namespace {

// The layout below is given with y growing upwards from the lower-left corner, while Qt's y
// grows downwards from the top-left: this gives the top edge, in Qt's terms, of a box of
// `height` whose bottom lies at `yUp`.
qreal topFromBottom(qreal yUp, qreal height)
{
    return imageHeight - yUp - height;
}

QFont systemFont(int pixelSize, bool bold)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// A text format with a white (or translucent) fill and an optional black outline whose width is
// a percentage of the font size, as outlined-and-filled text is usually specified.
QTextCharFormat textFormat(const QFont &font, const QColor &fill, qreal outlinePercent)
{
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(fill);
    if (outlinePercent > 0)
        format.setTextOutline(QPen(Qt::black, font.pixelSize() * outlinePercent / 100.0));
    return format;
}

// Lays out `text` as one unwrapped line.
std::unique_ptr<QTextLayout> singleLine(const QString &text, const QTextCharFormat &format)
{
    auto layout = std::make_unique<QTextLayout>(text, format.font());
    layout->setFormats({QTextLayout::FormatRange{0, int(text.size()), format}});
    layout->beginLayout();
    QTextLine line = layout->createLine();
    line.setPosition(QPointF(0, 0));
    layout->endLayout();
    return layout;
}

// Draws one line of text centred horizontally, the bottom of its box at yUp.
void drawCentredLine(QPainter &painter, const QString &text, const QTextCharFormat &format, qreal yUp)
{
    const auto layout = singleLine(text, format);
    const QTextLine line = layout->lineAt(0);
    const qreal width = line.naturalTextWidth();
    layout->draw(&painter, QPointF((imageWidth - width) * 0.5, topFromBottom(yUp, line.height())));
}

// Wraps `text` at word boundaries into `box`, centred; lines that do not fit whole are left out.
void drawWrapped(QPainter &painter, const QString &text, const QTextCharFormat &format, const QRectF &box)
{
    QTextLayout layout(text, format.font());
    layout.setFormats({QTextLayout::FormatRange{0, int(text.size()), format}});
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(box.width());
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    // Only whole lines inside the box are drawn; the rest of the prompt is left out.
    painter.save();
    painter.setClipRect(box);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (line.y() + line.height() > box.height())
            break;
        line.draw(&painter, box.topLeft());
    }
    painter.restore();
}

std::optional<QByteArray> draw(const QString &prompt)
{
    QImage image(imageWidth, imageHeight, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        Log::print(u"Failed to create bitmap representation"_s);
        return std::nullopt;
    }
    image.fill(Qt::transparent);
    QPainter painter;
    if (!painter.begin(&image)) {
        Log::print(u"Failed to create graphics context"_s);
        return std::nullopt;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // Background: a 45° gradient from the lower-left corner to the upper-right one, spread so that
    // the end colours reach the corners of the non-square picture.
    const qreal halfExtent = (imageWidth + imageHeight) * std::cos(M_PI / 4) / 2;
    const QPointF centre(imageWidth / 2.0, imageHeight / 2.0);
    const QPointF direction(std::cos(M_PI / 4), -std::sin(M_PI / 4));
    QLinearGradient gradient(centre - direction * halfExtent, centre + direction * halfExtent);
    gradient.setColorAt(0, QColor::fromRgbF(0.2f, 0.4f, 0.6f, 1.0f));
    gradient.setColorAt(1, QColor::fromRgbF(0.1f, 0.1f, 0.3f, 1.0f));
    painter.fillRect(QRectF(0, 0, imageWidth, imageHeight), gradient);

    // Frame.
    QPainterPath frame;
    frame.addRoundedRect(QRectF(10, topFromBottom(10, 380), 580, 380), 15, 15);
    painter.strokePath(frame, QPen(QColor::fromRgbF(1, 1, 1, 0.7f), 3));

    // Title, outlined.
    drawCentredLine(painter, u"AI Generated Image"_s, textFormat(systemFont(28, true), Qt::white, 2), 320);

    // Prompt, outlined, wrapped into its box (bottom at 120, 200 high).
    drawWrapped(painter, u"Prompt: "_s + shownPrompt(prompt), textFormat(systemFont(18, false), Qt::white, 1),
                QRectF(40, topFromBottom(120, 200), 520, 200));

    // Footer.
    drawCentredLine(painter, u"Gemini Image Placeholder (Real image will be generated)"_s,
                    textFormat(systemFont(14, false), QColor::fromRgbF(1, 1, 1, 0.8f), 0), 40);
    painter.end();

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        Log::print(u"Failed to create PNG data"_s);
        return std::nullopt;
    }
    Log::print(u"Placeholder image created: size="_s + QString::number(png.size()) + u" bytes"_s);

    QImage check;
    if (!check.loadFromData(png, "PNG")) {
        Log::print(u"Warning: Created PNG data cannot be loaded back as a QImage!"_s);
        return std::nullopt;
    }
    Log::print(u"Successfully verified the created image can be loaded back"_s);
    return png;
}

} // namespace

QString shownPrompt(const QString &prompt)
{
    const GraphemePrefix shown = graphemePrefix(prompt, maxPromptCharacters);
    return shown.cutsShort(prompt) ? prompt.left(shown.end) + u"..."_s : prompt;
}

std::optional<QByteArray> create(const QString &prompt)
{
    LinePrinter().print(u"Creating simple placeholder image for: ", prompt.toUtf8());
    return draw(prompt);
}

} // namespace PlaceholderImage
