#include "widgets/icons.h"

#include <QFile>
#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {
// How many pixels of the image are not fully transparent.
int drawnPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return count;
}
} // namespace

TEST(ChatIcons, EverySymbolHasABundledFallbackThatDraws)
{
    const QStringList symbols = {u"doc.on.doc"_s,           u"checkmark"_s,         u"minus.magnifyingglass"_s,
                                 u"plus.magnifyingglass"_s, u"arrow.clockwise"_s,   u"arrow.up.circle.fill"_s,
                                 u"sparkles.circle.fill"_s, u"person.circle.fill"_s};
    for (const QString &symbol : symbols) {
        SCOPED_TRACE(symbol.toStdString());
        const QString path = Icons::bundledPath(symbol);
        ASSERT_FALSE(path.isEmpty());
        EXPECT_TRUE(QFile::exists(path));
        EXPECT_FALSE(Icons::symbol(symbol).isNull());
        const QImage tinted = Icons::tinted(symbol, QSize(24, 24), Qt::red).toImage();
        EXPECT_GT(drawnPixels(tinted), 20);
        // Tinting colours every drawn pixel.
        int opaqueRed = 0;
        int opaqueOther = 0;
        for (int y = 0; y < tinted.height(); ++y) {
            for (int x = 0; x < tinted.width(); ++x) {
                if (qAlpha(tinted.pixel(x, y)) == 255)
                    (QColor(tinted.pixel(x, y)) == QColor(Qt::red) ? opaqueRed : opaqueOther)++;
            }
        }
        EXPECT_GT(opaqueRed, 0);
        EXPECT_EQ(opaqueOther, 0);
    }
    // Theme names are the freedesktop ones, where there are any.
    EXPECT_EQ(Icons::themeNames(u"doc.on.doc"_s), (QStringList{u"edit-copy-symbolic"_s, u"edit-copy"_s}));
    EXPECT_EQ(Icons::themeNames(u"plus.magnifyingglass"_s).value(1), u"zoom-in"_s);
    EXPECT_TRUE(Icons::themeNames(u"sparkles.circle.fill"_s).isEmpty());
    // The send symbol keeps its own colours: a blue circle with a white arrow.
    const QImage send = Icons::pixmap(u"arrow.up.circle.fill"_s, QSize(24, 24)).toImage();
    EXPECT_GT(QColor(send.pixel(4, 12)).blue(), 200);
    EXPECT_EQ(QColor(send.pixel(12, 12)), QColor(Qt::white));
    // Unknown symbols give nothing rather than a wrong picture.
    EXPECT_TRUE(Icons::symbol(u"no.such.symbol"_s).isNull());
    EXPECT_TRUE(Icons::bundledPath(u"no.such.symbol"_s).isEmpty());
}

// Every symbol, bundled or drawn in code, comes from the one source in one colour, and a disabled
// icon is a faded copy of it.
TEST(ChatIcons, EverySymbolDrawsInOneColourAndFadesWhenDisabled)
{
    const QStringList symbols = {
        u"doc.on.doc"_s,   u"checkmark"_s, u"square.and.arrow.down"_s, u"square.and.arrow.up"_s,
        u"plus.message"_s, u"trash"_s,     u"chevron.right"_s,         u"plus.circle.fill"_s,
        u"photo"_s,        u"video"_s};
    const QColor green(0, 200, 0);
    for (const QString &symbol : symbols) {
        SCOPED_TRACE(symbol.toStdString());
        const QIcon icon = Icons::symbol(symbol, green);
        ASSERT_FALSE(icon.isNull());
        const QImage normal = icon.pixmap(QSize(24, 24)).toImage();
        EXPECT_GT(drawnPixels(normal), 20);
        int maxAlpha = 0;
        int opaqueOther = 0;
        for (int y = 0; y < normal.height(); ++y) {
            for (int x = 0; x < normal.width(); ++x) {
                const QColor pixel = QColor::fromRgba(normal.pixel(x, y));
                maxAlpha = std::max(maxAlpha, pixel.alpha());
                if (pixel.alpha() == 255 && pixel.rgb() != green.rgb())
                    ++opaqueOther;
            }
        }
        EXPECT_EQ(maxAlpha, 255);
        EXPECT_EQ(opaqueOther, 0);
        const QImage disabled = icon.pixmap(QSize(24, 24), QIcon::Disabled).toImage();
        int disabledMax = 0;
        for (int y = 0; y < disabled.height(); ++y)
            for (int x = 0; x < disabled.width(); ++x)
                disabledMax = std::max(disabledMax, qAlpha(disabled.pixel(x, y)));
        // 0.4 of full cover; where two strokes of the line art cross, 1 - 0.6² of it.
        EXPECT_GT(disabledMax, 0);
        EXPECT_LE(disabledMax, 170);
    }
    EXPECT_TRUE(Icons::symbol(u"no.such.symbol"_s, green).isNull());
}
