#include "providers/geminiprovider.h"
#include "providers/placeholderimage.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace Qt::StringLiterals;

namespace {

QImage draw(const QString &prompt)
{
    const std::optional<QByteArray> png = GeminiProvider::createPlaceholderImage(prompt);
    EXPECT_TRUE(png);
    EXPECT_TRUE(png && png->startsWith("\x89PNG"));
    return png ? QImage::fromData(*png, "PNG") : QImage();
}

TEST(PlaceholderImageTest, ShownPromptCountsPerceivedCharacters)
{
    const QString hundred(100, u'a');
    EXPECT_EQ(PlaceholderImage::shownPrompt(hundred), hundred);
    EXPECT_EQ(PlaceholderImage::shownPrompt(hundred + u"b"_s), hundred + u"..."_s);
    EXPECT_EQ(PlaceholderImage::shownPrompt(QString()), QString());
    // A flag is two code points of four UTF-16 units, and "é" may be two code points: one character each.
    QString flags;
    for (int i = 0; i < 100; ++i)
        flags += u"🇫🇷"_s;
    EXPECT_EQ(PlaceholderImage::shownPrompt(flags), flags);
    EXPECT_EQ(PlaceholderImage::shownPrompt(flags + u"e\u0301"_s), flags + u"..."_s);
    QString accents;
    for (int i = 0; i < 101; ++i)
        accents += u"e\u0301"_s;
    EXPECT_EQ(PlaceholderImage::shownPrompt(accents), accents.left(200) + u"..."_s);
}

TEST(PlaceholderImageTest, DrawsTheLayout)
{
    LogCapture log;
    const QImage empty = draw(QString());
    ASSERT_EQ(empty.size(), QSize(600, 400));
    EXPECT_TRUE(log.contains(u"Creating simple placeholder image for: "_s));
    EXPECT_TRUE(log.contains(u"Successfully verified the created image can be loaded back"_s));
    EXPECT_TRUE(log.lines().filter(u"Placeholder image created: size="_s).size() == 1);

    // Gradient: the lower-left corner is the light blue start, the upper-right the dark end.
    const QColor lowerLeft = empty.pixelColor(2, 397);
    const QColor upperRight = empty.pixelColor(597, 2);
    EXPECT_NEAR(lowerLeft.redF(), 0.2, 0.03);
    EXPECT_NEAR(lowerLeft.greenF(), 0.4, 0.03);
    EXPECT_NEAR(lowerLeft.blueF(), 0.6, 0.03);
    EXPECT_NEAR(upperRight.redF(), 0.1, 0.03);
    EXPECT_NEAR(upperRight.blueF(), 0.3, 0.03);
    EXPECT_EQ(empty.pixelColor(300, 200).alpha(), 255);
    // Frame: a light line at x = 10 half-way down, background just inside it.
    EXPECT_GT(empty.pixelColor(10, 200).lightness(), empty.pixelColor(20, 200).lightness() + 60);
    EXPECT_GT(empty.pixelColor(300, 390).lightness(), empty.pixelColor(300, 380).lightness() + 60);
}

TEST(PlaceholderImageTest, TextLandsInItsBoxes)
{
    const QImage reference = draw(u"x"_s);
    // The prompt box spans rows 80..280; a long prompt fills it but never spills below it.
    const QImage full = draw(QString(u"lorem ipsum "_s).repeated(200));
    int below = 0;
    int inside = 0;
    for (int y = 80; y < 280; ++y)
        for (int x = 40; x < 560; ++x)
            inside += full.pixel(x, y) != reference.pixel(x, y);
    for (int y = 285; y < 330; ++y)
        for (int x = 20; x < 580; ++x)
            below += full.pixel(x, y) != reference.pixel(x, y);
    EXPECT_GT(inside, 1000);
    EXPECT_EQ(below, 0);
    // The title band and the footer hold light text on the dark gradient.
    int titleInk = 0;
    int footerInk = 0;
    for (int x = 40; x < 560; ++x) {
        for (int y = 45; y < 80; ++y)
            titleInk += qGray(reference.pixel(x, y)) > 200;
        for (int y = 338; y < 362; ++y)
            footerInk += qGray(reference.pixel(x, y)) > 150;
    }
    EXPECT_GT(titleInk, 200);
    EXPECT_GT(footerInk, 50);
}

TEST(PlaceholderImageTest, RealImageIsNeverProduced)
{
    struct Case
    {
        bool hasStabilityApiKey;
        QString printed;
    } cases[] = {
        {false, u"No Stability API key found, cannot generate real image"_s},
        {true, u"Real image generation not yet implemented, returning nil"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hasStabilityApiKey);
        LogCapture log;
        EXPECT_FALSE(GeminiProvider::generateRealImage(u"p"_s, c.hasStabilityApiKey));
        EXPECT_EQ(log.lines(), (QStringList{u"Starting real image generation with prompt: p"_s, c.printed}));
    }
}

} // namespace
