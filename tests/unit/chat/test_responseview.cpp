/*
 * Tests for the response window and its message rows. Each ResponseView test builds its view model
 * through Fixture, whose fake provider answers a request only when the test calls reply with the
 * request's index. The tests drive the view with buttons, keys or direct model calls. They then
 * wait, with QTest::qWaitFor and limits scaled by timeLimitScale, for provider calls, replies,
 * scrolledTo signals, lazily built rows and rendering steps. The png helpers make in-memory images
 * for attachments and thumbnails, and the ChatMessageView tests build single rows to check their
 * geometry and locale text.
 */
#include "chat/chatmessageview.h"
#include "chat/responseview.h"
#include "chat/responseviewmodel.h"
#include "foundation/network.h"
#include "widgets/markdownview.h"
#include "widgets/remoteimageloader.h"

#include "fakeprovider.h"
#include "runnerfixture.h"
#include "testserver.h"
#include "testsupport.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Shared setup for the ResponseView tests; the destructor runs before its members are destroyed,
// so any request still waiting on the provider is ended while the runner exists.
struct Fixture
{
    // Requests the test left unanswered end, rather than stay suspended past the test.
    ~Fixture() { provider->abandon(); }

    // Requests to this provider wait until the test answers one by index with reply; calls records
    // each request in arrival order.
    std::shared_ptr<FakeProvider> provider = FakeProvider::answeredByHand();
    // Members are initialised in declaration order, so the provider must be declared above the
    // runner fixture that is built from it.
    RunnerFixture requests{provider};

    // Creates a view model over this fixture's runner for a first reply, with optional attached
    // images; each call makes a separate model, so a test can build several views from one
    // fixture.
    ResponseViewModel::Owner model(const QString &reply, const QList<QByteArray> &images = {})
    {
        ResponseViewModel::Dependencies dependencies;
        // The pasteboard writer discards its text, so pressing Copy in these tests writes to no
        // clipboard.
        dependencies.writePasteboard = [](const QString &) {};
        return ResponseViewModel::create(requests.runner, reply, {}, WritingOption::general, images, dependencies);
    }
};

// Draws on a white ARGB32 image with antialiasing and returns it encoded as PNG bytes held in
// memory.
QByteArray png(QSize size, const std::function<void(QPainter &, QSize)> &draw)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter, size);
    // Painting is ended before saving, so every stroke is in the image that gets encoded.
    painter.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// A PNG of one solid colour, for tests that only need a decodable picture of a known size.
QByteArray plainPng(QSize size, QColor color)
{
    return png(size, [color](QPainter &p, QSize s) { p.fillRect(QRect(QPoint(), s), color); });
}

} // namespace

// Font size starts at 14 and moves in steps of 2 between 10 and 24; each end disables its button,
// and reset returns to 14.
TEST(ResponseView, FontButtonsStepThroughTheirLimits)
{
    Fixture f;
    ResponseView view(f.model(u"Hello"_s), MarkdownServices{}, {}, 0);
    view.resize(600, 500);
    auto *model = view.viewModel().get();
    EXPECT_TRUE(view.decreaseButton()->isEnabled());
    QList<qreal> sizes;
    for (int i = 0; i < 3; ++i) {
        // The third pass finds decrease disabled and only records the size again: 14 → 12 → 10 →
        // 10 shows the floor.
        if (view.decreaseButton()->isEnabled())
            view.decreaseButton()->click();
        sizes.append(model->fontSize());
    }
    EXPECT_EQ(sizes, (QList<qreal>{12, 10, 10}));
    EXPECT_FALSE(view.decreaseButton()->isEnabled());
    EXPECT_TRUE(view.increaseButton()->isEnabled());
    EXPECT_TRUE(view.resetButton()->isEnabled());
    view.resetButton()->click();
    EXPECT_EQ(model->fontSize(), 14);
    sizes.clear();
    // Five steps of 2 from 14 reach exactly 24, after which increase is disabled.
    for (int i = 0; i < 5; ++i) {
        view.increaseButton()->click();
        sizes.append(model->fontSize());
    }
    EXPECT_EQ(sizes, (QList<qreal>{16, 18, 20, 22, 24}));
    EXPECT_FALSE(view.increaseButton()->isEnabled());
    EXPECT_TRUE(view.decreaseButton()->isEnabled());
    // Every built row follows the size at once.
    ASSERT_GT(view.messageList()->builtRowCount(), 0);
    // Row 0 is the first reply, built because the list starts at the top.
    EXPECT_EQ(view.messageList()->rowView(0)->fontSize(), 24);
    view.resetButton()->click();
    EXPECT_EQ(model->fontSize(), 14);
    EXPECT_EQ(view.messageList()->rowView(0)->fontSize(), 14);

    // Accessible names: buttons by their text or tooltip, the field by its placeholder.
    EXPECT_EQ(view.copyButton()->accessibleName(), u"Copy Response"_s);
    // The font buttons are named by their tooltips, since their visible text is not a readable
    // name.
    EXPECT_EQ(view.decreaseButton()->accessibleName(), u"Decrease font size"_s);
    EXPECT_EQ(view.resetButton()->accessibleName(), u"Reset font size"_s);
    EXPECT_EQ(view.increaseButton()->accessibleName(), u"Increase font size"_s);
    EXPECT_EQ(view.sendButton()->accessibleName(), u"Send"_s);
    EXPECT_EQ(view.inputField()->accessibleName(), u"Ask a follow-up question..."_s);
    EXPECT_EQ(view.copyButton()->toolTip(), u"Copy assistant's responses to clipboard"_s);
}

TEST(ResponseView, SendTrimsAndEmptiesTheFieldAtOnce)
{
    LogCapture log;
    Fixture f;
    // The field starts holding only spaces, which counts as empty for sending.
    ResponseView view(f.model(u"Hello"_s), MarkdownServices{}, u"   "_s, 0);
    view.resize(600, 500);
    view.show();
    auto *model = view.viewModel().get();
    EXPECT_FALSE(view.sendButton()->isEnabled());
    // Sending whitespace only does nothing: the text stays and the list still holds just the first
    // reply.
    view.sendMessage();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.inputText(), u"   "_s);
    EXPECT_EQ(model->messages().size(), 1);

    // Leading and trailing spaces and the newline are trimmed before sending, giving "What next?".
    view.setInputText(u"  What next? \n"_s);
    EXPECT_TRUE(view.sendButton()->isEnabled());
    view.sendButton()->click();
    // The field is emptied on the click itself, before the provider has even seen the request.
    EXPECT_TRUE(view.inputText().isEmpty()); // before any reply
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.provider->calls.size() == 1; }, 3000 * timeLimitScale));
    EXPECT_EQ(model->messages().last().content, u"What next?"_s);
    f.provider->reply(0, u"This."_s);
    // The log line marks that the follow-up's completion has run, so the next step starts from a
    // finished exchange.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(u"Follow-up completion handler called."_s); },
                                3000 * timeLimitScale));

    // Return sends, Shift+Return starts a new line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.inputField()->isEnabled(); }, 3000 * timeLimitScale));
    view.inputField()->setFocus();
    QTest::keyClicks(view.inputField(), u"line one"_s);
    // Shift+Return inserts a newline into the field instead of sending.
    QTest::keyClick(view.inputField(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(view.inputField(), u"line two"_s);
    EXPECT_EQ(view.inputText(), u"line one\nline two"_s);
    // A plain Return sends the two-line text with its newline kept inside it.
    QTest::keyClick(view.inputField(), Qt::Key_Return);
    EXPECT_TRUE(view.inputText().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.provider->calls.size() == 2; }, 3000 * timeLimitScale));
    EXPECT_EQ(model->messages().last().content, u"line one\nline two"_s);

    // Return sends from anywhere in the view, like the send button's shortcut.
    f.provider->reply(1, u"Done."_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.inputField()->isEnabled(); }, 3000 * timeLimitScale));
    view.setInputText(u"From the toolbar"_s);
    view.activateWindow();
    view.copyButton()->setFocus();
    // With focus on the Copy button, Return sends the field's text instead of pressing Copy.
    QTest::keyClick(view.copyButton(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.provider->calls.size() == 3; }, 3000 * timeLimitScale));
    EXPECT_EQ(model->messages().last().content, u"From the toolbar"_s);
}

// The field's hint grows by one line height per line, up to five lines.
TEST(ResponseView, FieldGrowsFromOneToFiveLines)
{
    Fixture f;
    ResponseView view(f.model(u"Hello"_s), MarkdownServices{}, {}, 0);
    view.resize(600, 500);
    view.show();
    FollowUpField *field = view.inputField();
    const int one = field->sizeHint().height();
    field->setPlainText(u"a\nb\nc"_s);
    const int three = field->sizeHint().height();
    field->setPlainText(u"1\n2\n3\n4\n5\n6\n7\n8"_s);
    const int many = field->sizeHint().height();
    EXPECT_GT(three, one);
    // One line gives h; three lines add two line heights; eight lines are capped at five, adding
    // four, which is twice the three-line growth.
    EXPECT_EQ(many - one, (three - one) * 2); // capped at five lines
}

TEST(ResponseView, TypingIndicatorAndScrollTargets)
{
    Fixture f;
    QString longReply;
    // Forty paragraphs make the list taller than the 400-pixel window, so scrolling has somewhere
    // to go.
    for (int i = 0; i < 40; ++i)
        longReply += u"Paragraph %1 of a reply long enough to scroll.\n\n"_s.arg(i);
    ResponseView view(f.model(longReply), MarkdownServices{}, {}, 0);
    view.resize(600, 400);
    view.show();
    // scrolledTo carries the target's name: "typingIndicator" or a message id.
    QSignalSpy scrolls(&view, &ResponseView::scrolledTo);
    auto *model = view.viewModel().get();

    view.setInputText(u"Question"_s);
    view.sendMessage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->isProcessingFollowUp(); }, 3000 * timeLimitScale));
    QCoreApplication::processEvents();
    // The count changed while the flag was on: at once to the indicator, and again 0.1 s later.
    ASSERT_GE(scrolls.count(), 1);
    EXPECT_EQ(scrolls.at(0).at(0).toString(), u"typingIndicator"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scrolls.count() >= 2; }, 1000 * timeLimitScale));
    EXPECT_EQ(scrolls.at(1).at(0).toString(), u"typingIndicator"_s);
    MessageList *list = view.messageList();
    EXPECT_TRUE(list->isTypingIndicatorVisible());
    EXPECT_TRUE(list->typingIndicator()->isVisible());
    // The indicator sits at the row index one past the last message, so it is placed below the
    // last row.
    EXPECT_GT(list->rowRect(list->rowCount()).top(), list->rowRect(list->rowCount() - 1).top());
    EXPECT_FALSE(view.inputField()->isEnabled());
    EXPECT_FALSE(view.sendButton()->isEnabled());
    // The scroll animation ends with the indicator at the bottom of the view.
    const auto indicatorBottom = [&] {
        const QRect indicator = list->rowRect(list->rowCount());
        // bottom() is inclusive, so +1 gives the edge; adding the padding and subtracting the
        // scroll value gives the indicator's end in viewport coordinates.
        return indicator.bottom() + 1 + MessageList::verticalPadding - list->verticalScrollBar()->value();
    };
    // The limit allows for the whole scroll animation plus slack before the indicator must reach
    // the bottom.
    EXPECT_TRUE(QTest::qWaitFor([&] { return indicatorBottom() == list->viewport()->height(); },
                                (MessageList::scrollAnimationMs + 2000) * timeLimitScale));
    EXPECT_EQ(indicatorBottom(), list->viewport()->height());

    // Earlier signals are dropped, so only the scrolls caused by the answer are counted; both must
    // target the newest message.
    scrolls.clear();
    f.provider->reply(0, u"Answer"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isProcessingFollowUp(); }, 3000 * timeLimitScale));
    ASSERT_TRUE(QTest::qWaitFor([&] { return scrolls.count() >= 2; }, 1000 * timeLimitScale));
    const QString last = model->messages().last().id.toString();
    EXPECT_EQ(scrolls.at(0).at(0).toString(), last);
    EXPECT_EQ(scrolls.at(1).at(0).toString(), last);
    EXPECT_FALSE(list->isTypingIndicatorVisible());
    EXPECT_TRUE(view.inputField()->isEnabled());
}

TEST(ResponseView, FollowUpEndingWithoutAMessageStillScrollsToTheLast)
{
    // With no provider the follow-up ends without an answer: the list holds only the first reply
    // and the question.
    RunnerFixture requests; // asking no provider
    ResponseView view(ResponseViewModel::create(requests.runner, u"R"_s, {}, WritingOption::general, {}),
                      MarkdownServices{}, {}, 0);
    view.resize(600, 400);
    QSignalSpy scrolls(&view, &ResponseView::scrolledTo);
    view.setInputText(u"Q"_s);
    view.sendMessage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.viewModel()->messages().size() == 2; }, 3000 * timeLimitScale));
    const QString lastId = view.viewModel()->messages().last().id.toString();
    // Even so, the last scroll targets the last message's id.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !scrolls.isEmpty() && scrolls.last().at(0).toString() == lastId; },
                                1000 * timeLimitScale));
}

// Rows are built only near the visible area; a thousand messages build fewer than thirty at the
// top.
TEST(ResponseView, RowsAreBuiltOnlyWhenInView)
{
    Fixture f;
    ResponseView view(f.model(u"First reply"_s), MarkdownServices{}, {}, 0);
    view.resize(600, 500);
    view.show();
    QList<ChatMessage> many;
    for (int i = 0; i < 1000; ++i) {
        ChatMessage m;
        m.role = i % 2 ? u"assistant"_s : u"user"_s;
        m.content = u"Message **%1** with a little text."_s.arg(i);
        many.append(m);
    }
    MessageList *list = view.messageList();
    list->setMessages(many, 14);
    EXPECT_EQ(list->rowCount(), 1000);
    EXPECT_LT(list->builtRowCount(), 30);
    EXPECT_TRUE(list->rowView(0));
    EXPECT_FALSE(list->rowView(999));
    // Jumping to the last message builds it and leaves the scroll bar at its maximum.
    ASSERT_TRUE(list->scrollToRow(many.last().id.toString(), false));
    EXPECT_TRUE(list->rowView(999));
    EXPECT_TRUE(list->rowView(999)->isVisible());
    EXPECT_LT(list->builtRowCount(), 60);
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());

    // Scrolling up builds rows whose height differs from their estimate; what is on screen does not jump.
    for (int step = 0; step < 5; ++step) {
        // The last row's top in viewport coordinates, before and after each step up.
        const int before = list->rowRect(999).top() - list->verticalScrollBar()->value();
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() - 300);
        const int after = list->rowRect(999).top() - list->verticalScrollBar()->value();
        // Rows built above change the content height, yet a 300-pixel step must move what is shown
        // by exactly 300.
        EXPECT_EQ(after - before, 300) << "step " << step;
    }
}

TEST(ResponseView, CopyButtonShowsItsConfirmation)
{
    Fixture f;
    ResponseView view(f.model(u"Reply"_s), MarkdownServices{}, {}, 0);
    // Clicking Copy with text changes both the label and the accessible name to the confirmation.
    view.copyButton()->click();
    EXPECT_EQ(view.copyButton()->text(), u"Copied!"_s);
    EXPECT_EQ(view.copyButton()->accessibleName(), u"Copied!"_s);

    // An empty reply has nothing to copy, so the button keeps its label.
    ResponseView empty(f.model(QString()), MarkdownServices{}, {}, 0);
    empty.copyButton()->click();
    EXPECT_EQ(empty.copyButton()->text(), u"Copy Response"_s);
}

// The rows' Markdown reaches the images and links of the services the view was built with: an image named
// by address comes from the local server through the given loader, a clicked link goes to the given opener.
TEST(ResponseView, RowsUseTheGivenImageLoaderAndLinkOpener)
{
    Fixture f;
    TestServer server;
    ASSERT_TRUE(server.start());
    TestServer::Reply picture;
    // The server hands back a 40×30 red PNG for the chart's path.
    picture.body = plainPng(QSize(40, 30), Qt::red);
    picture.contentType = "image/png";
    server.setReply(u"/chart.png"_s, picture);
    RemoteImageLoader loader(&Network::manager, QString());
    QList<QUrl> opened;
    // The link opener records each URL and reports it handled.
    const MarkdownServices services{&loader, [&](const QUrl &url) {
                                        opened.append(url);
                                        return true;
                                    }};
    const QString chart = server.baseUrl() + u"/chart.png"_s;
    ResponseView view(f.model(u"See ![chart](%1) and [the notes](https://example.com/notes)."_s.arg(chart)), services,
                      {}, 0);
    view.resize(600, 500);
    view.show();
    // The row is built lazily after showing, so its view is awaited.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.messageList()->rowView(0); }, 5000 * timeLimitScale));
    MarkdownView *text = view.messageList()->rowView(0)->markdownView();
    // First the loader caches the image, then the document's resource must be swapped to that
    // 40×30 image.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loader.cachedImage(QUrl(chart)).has_value(); }, 5000 * timeLimitScale));
    // Until it arrives, the document holds a 1×1 placeholder.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return text->document()->resource(QTextDocument::ImageResource, QUrl(chart)).value<QImage>().size()
                == QSize(40, 30);
        },
        5000 * timeLimitScale));
    // The signal is emitted directly, so the check covers the routing to the opener rather than
    // hit-testing.
    Q_EMIT text->anchorClicked(QUrl(u"https://example.com/notes"_s));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(u"https://example.com/notes"_s)});
}

TEST(ResponseView, TopInsetMovesTheToolbarDown)
{
    Fixture f;
    // The toolbar's top follows the inset given to the view: 0 and then 20.
    for (int inset : {0, 20}) {
        ResponseView view(f.model(u"R"_s), MarkdownServices{}, {}, inset);
        view.resize(600, 400);
        view.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(view.toolbar()->y(), inset);
    }
}

TEST(ChatMessageView, SidesAvatarsAndBubbleWidth)
{
    const struct
    {
        const char *role;
        bool avatarLeft;
        bool avatarRight;
    } cases[] = {{"assistant", true, false}, {"user", false, true}, {"system", false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.role);
        ChatMessage message;
        message.role = QString::fromUtf8(c.role);
        // Forty repeats make a line far wider than the bubble limit at a width of 900.
        message.content = QString(u"Words that make a long line in a bubble. "_s).repeated(40);
        ChatMessageView row(message, MarkdownServices{}, 14);
        // Sizing by heightForWidth gives the row the height its content needs at that width.
        row.resize(900, row.heightForWidth(900));
        row.show();
        const QRect bubble = row.bubbleRect();
        EXPECT_LE(bubble.width(), ChatMessageView::maxBubbleWidth);
        EXPECT_EQ(bubble.width(), ChatMessageView::maxBubbleWidth); // long text fills the limit
        if (c.avatarLeft) {
            ASSERT_TRUE(row.avatar());
            EXPECT_LT(row.avatar()->geometry().right(), bubble.left());
            // A left avatar pushes the bubble in by the avatar's size plus the gap.
            EXPECT_EQ(bubble.left(), ChatMessageView::avatarSize + ChatMessageView::rowGap);
            EXPECT_EQ(row.avatar()->objectName(), u"sparkles.circle.fill"_s);
        } else if (c.avatarRight) {
            ASSERT_TRUE(row.avatar());
            EXPECT_GT(row.avatar()->geometry().left(), bubble.right());
            // right() is inclusive, so the right margin is width - right - 1.
            EXPECT_EQ(row.width() - bubble.right() - 1, ChatMessageView::avatarSize + ChatMessageView::rowGap);
            EXPECT_EQ(row.avatar()->objectName(), u"person.circle.fill"_s);
        } else {
            EXPECT_FALSE(row.avatar());
            // No avatar: trailing alignment with 30-point gaps.
            EXPECT_EQ(row.width() - bubble.right() - 1, ChatMessageView::avatarGap + ChatMessageView::rowGap);
        }
        if (row.avatar()) { // at the bottom edge of the row, 5 points up
            // The avatar's bottom edge plus its padding reaches the row's bottom.
            EXPECT_EQ(row.avatar()->geometry().bottom() + 1 + ChatMessageView::avatarBottomPadding, row.height());
        }
        EXPECT_TRUE(row.markdownView()->isTextSelectable());
        // Bubbles use the dark variant of the GitHub Markdown theme's background.
        EXPECT_EQ(row.markdownView()->theme().background, MarkdownTheme::gitHub(true).background);
    }
}

TEST(ChatMessageView, ThumbnailsSkipUndecodableImagesAndFit)
{
    ChatMessage message;
    message.role = u"assistant"_s;
    message.content = u"Two pictures"_s;
    // A PNG cut after its header has a size but no pixels.
    const QByteArray truncated = plainPng(QSize(300, 300), Qt::red).left(40);
    // Of the four images, the garbage bytes and the PNG cut short cannot be decoded, so two
    // thumbnails remain.
    message.images = {QByteArray("not an image"), plainPng(QSize(1400, 700), Qt::green), truncated,
                      plainPng(QSize(20, 40), Qt::blue)};
    ChatMessageView row(message, MarkdownServices{}, 14);
    row.resize(700, row.heightForWidth(700));
    row.show();
    // Thumbnails are decoded before they count; the row is then resized because its height depends
    // on them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.thumbnailsDecoded(); }, 5000 * timeLimitScale));
    row.resize(700, row.heightForWidth(700));
    ASSERT_EQ(row.thumbnailCount(), 2);
    // 1400×700 keeps its 2:1 shape at width 350, giving 350×175.
    EXPECT_EQ(row.thumbnailRect(0).size(), QSize(350, 175)); // wide: fits the width
    // 20×40 is scaled up until its height is 350, giving 175×350.
    EXPECT_EQ(row.thumbnailRect(1).size(), QSize(175, 350)); // small: enlarged to the height
    // A narrow row shrinks the thumbnail with the bubble.
    row.resize(260, row.heightForWidth(260));
    EXPECT_LT(row.thumbnailRect(0).width(), 200);
    // At a width of 260 the bubble is narrower, the thumbnail shrinks below 200 wide and stays
    // 2:1.
    EXPECT_EQ(row.thumbnailRect(0).width(), 2 * row.thumbnailRect(0).height());
}

TEST(ChatMessageView, TimeFollowsTheLocaleClock)
{
    const QDateTime at(QDate(2026, 3, 2), QTime(15, 7));
    // The US locale uses a 12-hour clock with AM/PM; German and British locales use a 24-hour
    // clock.
    const QString twelve = ChatMessageView::timeText(at, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(twelve, u"3:07 PM"_s);
    EXPECT_EQ(ChatMessageView::timeText(at, QLocale(QLocale::German, QLocale::Germany)), u"15:07"_s);
    EXPECT_EQ(ChatMessageView::timeText(at, QLocale(QLocale::English, QLocale::UnitedKingdom)), u"15:07"_s);
}

// Renders a response window with a long reply, two images and a follow-up into a PNG beside the test, to be
// looked at; it checks that the window is drawn dark and that every row is laid out inside it.
TEST(ResponseView, Screenshot)
{
    Fixture f;
    QString reply;
    const QString dir = sharedFixturesDir();
    QFile file(dir + u"/markdown/reply-gfm-revision-summary.md"_s);
    // Uses the shared Markdown fixture when its folder is known and readable, otherwise an inline
    // reply with a table, task list and code block.
    if (!dir.isEmpty() && file.open(QIODevice::ReadOnly))
        reply = QString::fromUtf8(file.readAll());
    else
        reply = u"# Summary\n\nSome **bold** text, `code` and a [link](https://example.com).\n\n"
                u"| a | b |\n|---|--:|\n| 1 | 2 |\n\n- [x] done\n- [ ] open\n\n```cpp\nint main() {}\n```\n"_s;
    const QByteArray chart = png(QSize(640, 360), [](QPainter &p, QSize s) {
        QLinearGradient g(0, 0, s.width(), s.height());
        g.setColorAt(0, QColor(0x1E, 0x3A, 0x8A));
        g.setColorAt(1, QColor(0x7C, 0x3A, 0xED));
        p.fillRect(QRect(QPoint(), s), g);
        p.setPen(Qt::NoPen);
        const int bars[] = {120, 200, 160, 260, 220, 300};
        for (int i = 0; i < 6; ++i) {
            p.setBrush(QColor(255, 255, 255, 200));
            p.drawRoundedRect(QRect(60 + i * 90, s.height() - 30 - bars[i], 50, bars[i]), 6, 6);
        }
    });
    const QByteArray photo = png(QSize(400, 400), [](QPainter &p, QSize s) {
        QRadialGradient g(s.width() / 2.0, s.height() / 2.0, s.width() / 1.4);
        g.setColorAt(0, QColor(0xFD, 0xBA, 0x74));
        g.setColorAt(1, QColor(0x9A, 0x34, 0x12));
        p.fillRect(QRect(QPoint(), s), g);
        p.setBrush(QColor(255, 244, 214));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPoint(200, 170), 70, 70);
    });
    // Both pictures are attached to the first reply.
    ResponseView view(f.model(reply, {chart, photo}), MarkdownServices{}, {}, 0);
    auto *model = view.viewModel().get();
    view.resize(640, 900);
    view.show();
    // The follow-up goes straight through the model; its completion does nothing.
    model->sendFollowUp(u"Can you shorten the checklist?"_s, [] {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.provider->calls.size() == 1; }, 3000 * timeLimitScale));
    f.provider->reply(0,
                      u"Sure — the **short** version:\n\n- [x] Fix the agreement\n- [ ] Confirm the date\n\n"
                      u"> Keep the budget figure sourced."_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isProcessingFollowUp(); }, 3000 * timeLimitScale));
    // Text in the field shows the send button enabled in the image.
    view.setInputText(u"Thanks!"_s);
    // The scroll to the last message has ended.
    QScrollBar *scrollBar = view.messageList()->verticalScrollBar();
    EXPECT_TRUE(QTest::qWaitFor([&] { return scrollBar->maximum() > 0 && scrollBar->value() == scrollBar->maximum(); },
                                (MessageList::scrollAnimationMs + 2000) * timeLimitScale));
    settleLayout(&view);

    const QImage shot = view.grab().toImage();
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(u"response-window.png"_s);
    ASSERT_TRUE(shot.save(path));
    // Row 2 is the answer to the follow-up, which the final scroll must bring into view.
    EXPECT_TRUE(view.messageList()->rowView(2) && view.messageList()->rowView(2)->isVisible());
    const QDir folder(QCoreApplication::applicationDirPath());
    // Two more images are saved: one at the top and one 700 pixels down.
    view.messageList()->verticalScrollBar()->setValue(0);
    ASSERT_TRUE(view.grab().toImage().save(folder.filePath(u"response-window-top.png"_s)));
    view.messageList()->verticalScrollBar()->setValue(700);
    ASSERT_TRUE(view.grab().toImage().save(folder.filePath(u"response-window-middle.png"_s)));
    // Dark everywhere inside the rounded corners.
    const QColor centre = shot.pixelColor(shot.width() / 2, shot.height() - 5);
    EXPECT_LT(centre.lightness(), 80);
    // Three rows: first reply, question and answer.
    EXPECT_EQ(view.messageList()->rowCount(), 3);
}

// A long reply fills in with only what is new drawn after each step: what the window shows (its backing store) is
// what the whole view draws afresh, while it fills and once it is done, in a short reply's row and a long one's.
TEST(ResponseView, ScreenMatchesAFreshDrawingWhileALongReplyFills)
{
    // Largest per-channel difference still counted as rounding between drawing in parts and
    // drawing at once.
    constexpr int roundingLevels = 16;
    Fixture f;
    QByteArray unit = "## Part\n\nA paragraph with **bold** words, `code` and a [link](https://example.com).\n\n"
                      "- one\n- two\n\n```\nint x = 1;\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n> quoted\n\n";
    QByteArray reply;
    // The unit is repeated until the reply is at least 200 KiB, so it fills over many rendering
    // steps.
    while (reply.size() < 200 * 1024)
        reply += unit;
    ResponseView view(f.model(u"A short first answer."_s), MarkdownServices{}, {}, 0);
    auto *model = view.viewModel().get();
    view.resize(640, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    model->sendFollowUp(u"And the rest?"_s, [] {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.provider->calls.size() == 1; }, 3000 * timeLimitScale));
    f.provider->reply(0, QString::fromUtf8(reply));
    // The answer's row appears once the reply starts arriving.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.messageList()->rowView(2); }, 3000 * timeLimitScale));
    MarkdownView *text = view.messageList()->rowView(2)->findChild<MarkdownView *>();
    ASSERT_TRUE(text);
    // The reply's bubble, where it is visible in the list.
    const auto bubbleArea = [&view, text] {
        const QWidget *viewport = view.messageList()->viewport();
        const QRect bubble = QRect(text->mapTo(&view, QPoint(0, 0)), text->size())
                                 .adjusted(-ChatMessageView::bubblePaddingX, -ChatMessageView::bubblePaddingY,
                                           ChatMessageView::bubblePaddingX, ChatMessageView::bubblePaddingY);
        return bubble.intersected(QRect(viewport->mapTo(&view, QPoint(0, 0)), viewport->size()));
    };
    const auto compare = [&view, &bubbleArea](const char *when) {
        // Pending layouts and paints are done, and no step of the rendering runs in between (steps are timers).
        for (int pass = 0; pass < 3; ++pass) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        }
        const QRect area = bubbleArea();
        ASSERT_GT(area.height(), 100) << when;
        // Grabbed from the screen, this is what the backing store holds, built from partial
        // updates.
        const QImage shown = view.screen()->grabWindow(view.winId()).toImage().copy(area);
        // Drawn again whole, into the same window.
        view.repaint();
        const QImage fresh = view.screen()->grabWindow(view.winId()).toImage().copy(area);
        ASSERT_EQ(shown.size(), fresh.size()) << when;
        // Translucent layers drawn in parts round a little differently from drawn at once; what was left behind or
        // not drawn (text against the background) differs by far more.
        int stale = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb a = shown.pixel(x, y);
                const QRgb b = fresh.pixel(x, y);
                // A pixel is stale when any channel differs by more than 16; rounding stays under
                // that, while missing or leftover text differs far more.
                stale += std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                   std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))})
                    > roundingLevels;
            }
        EXPECT_EQ(stale, 0) << when;
    };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return text->isRendering() && text->document()->characterCount() > 20'000; }, 60'000));
    compare("while filling");
    // With the bubble's lower edge in view: the next step moves it down past the old corners.
    QScrollBar *bar = view.messageList()->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    // The length now is kept so the next check waits for at least one more rendering step.
    const int shownLength = text->document()->characterCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->document()->characterCount() > shownLength; }, 60'000));
    compare("lower edge moved");
    // The final comparison is made once the whole reply has rendered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !text->isRendering(); }, 120'000));
    compare("filled");
}

// Tab goes round every control: the follow-up field, the send button once there is text, the
// reply's text, then copy and the three font sizes at the top.
TEST(ResponseView, TabGoesRoundEveryControl)
{
    Fixture f;
    ResponseView view(f.model(u"Hello"_s), MarkdownServices{}, {}, 0);
    view.resize(600, 500);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    // Focusing the view passes focus to the follow-up field.
    view.setFocus();
    ASSERT_TRUE(view.inputField()->hasFocus());
    // With text the send button is enabled and enters the tab chain.
    view.setInputText(u"More?"_s);
    QStringList order;
    // Seven presses go round every control and return to the field.
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->accessibleName();
    }
    EXPECT_EQ(order,
              (QStringList{u"Send"_s, u"Assistant message"_s, u"Copy Response"_s, u"Decrease font size"_s,
                           u"Reset font size"_s, u"Increase font size"_s, u"Ask a follow-up question..."_s}));
}
