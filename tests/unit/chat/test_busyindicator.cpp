#include "chat/busyindicator.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QFontMetrics>
#include <QImage>
#include <QTest>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace {

const BusyIndicator::Look look{
    .side = 16, .inset = 2, .lineWidth = 2, .track = QColor(255, 255, 255, 38), .arc = QColor(255, 255, 255, 204)};

QImage shot(QWidget &widget)
{
    return widget.grab().toImage();
}

} // namespace

// The indicator spins while it is shown and stops when hidden, whether it stands alone (the popup's
// input row, the quick-actions bar) or with its caption (a reply window's "Assistant is thinking...").
TEST(BusyIndicator, SpinsOnlyWhileShown)
{
    struct Case
    {
        const char *name;
        bool captioned;
        QString accessibleName;
    };
    const Case cases[] = {{"alone", false, u"Processing"_s}, {"captioned", true, u"Assistant is thinking..."_s}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget host;
        host.resize(300, 40);
        auto *indicator = c.captioned ? new BusyIndicator(look, {u"Assistant is thinking..."_s, 12, 8}, &host)
                                      : new BusyIndicator(look, &host);
        indicator->setGeometry(0, 0, c.captioned ? 300 : 16, c.captioned ? 40 : 16);
        EXPECT_EQ(indicator->accessibleName(), c.accessibleName);
        auto *spin = indicator->findChild<QVariantAnimation *>();
        ASSERT_NE(spin, nullptr);
        EXPECT_NE(spin->state(), QAbstractAnimation::Running);

        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        EXPECT_EQ(spin->state(), QAbstractAnimation::Running);
        // The arc moves: a later frame differs from the first.
        const QImage first = shot(*indicator);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shot(*indicator) != first; }, 3000 * timeLimitScale));

        indicator->hide();
        EXPECT_EQ(spin->state(), QAbstractAnimation::Stopped);
        indicator->show();
        EXPECT_EQ(spin->state(), QAbstractAnimation::Running);
        host.hide();
        EXPECT_EQ(spin->state(), QAbstractAnimation::Stopped);
    }
}

// A captioned indicator asks for the room of its ring, its caption and its margins, so the caption
// is never clipped by the row that holds it; a lone one keeps the size of its ring.
TEST(BusyIndicator, AsksForTheRoomOfRingAndCaption)
{
    BusyIndicator lone(look);
    EXPECT_EQ(lone.sizeHint(), QSize(16, 16));
    EXPECT_EQ(lone.minimumSize(), QSize(16, 16));
    EXPECT_EQ(lone.maximumSize(), QSize(16, 16));

    const QString text = u"Assistant is thinking..."_s;
    BusyIndicator captioned({.side = 12, .inset = 1, .lineWidth = 2, .track = look.track, .arc = look.arc},
                            {text, 30, 8});
    captioned.setContentsMargins(1, 8, 0, 0);
    QFont font = captioned.font();
    font.setPixelSize(30);
    const QFontMetrics metrics(font);
    const QSize hint = captioned.sizeHint();
    EXPECT_EQ(hint.height(), 8 + std::max(12, metrics.height()));
    EXPECT_EQ(hint.width(), 1 + 12 + 8 + metrics.horizontalAdvance(text));
}
