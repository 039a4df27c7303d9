#include "widgets/icons.h"

#include <QFile>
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
    const QStringList symbols = {u"doc.on.doc"_s,          u"checkmark"_s,           u"minus.magnifyingglass"_s,
                                 u"plus.magnifyingglass"_s, u"arrow.clockwise"_s,     u"arrow.up.circle.fill"_s,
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
