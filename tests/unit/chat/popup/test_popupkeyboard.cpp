// The popup from the keyboard and as it lays out its conversation: the field keeps the keys across
// a send, the toolbar never takes them, the newest entry comes into view, and a reply's Markdown
// wraps at its row's real width.
#include "popuptestsupport.h"

#include "chat/popupview.h"
#include "testsupport.h"
#include "widgets/markdownview.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

class PopupKeyboardTest : public ::testing::Test
{
protected:
    PopupKeyboardTest()
        : settings(dir.path() + u"/q.conf"_s, std::make_unique<MemoryCredentialStore>())
        , state(settings)
        , provider(std::make_shared<FakeProvider>())
        , desktop(state)
        , view(state, desktop.platform, MarkdownServices{})
    {
        desktop.runner.setProviderSource([this] { return provider; });
    }

    void showActive(QSize size)
    {
        view.resize(size);
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        // What the floating window does when it shows.
        view.setFocus(Qt::ActiveWindowFocusReason);
    }
    QLineEdit *input() { return view.findChild<QLineEdit *>(u"input"_s); }
    QAbstractButton *button(const QString &name)
    {
        for (QAbstractButton *candidate : view.findChildren<QAbstractButton *>()) {
            if (candidate->accessibleName() == name && candidate->isVisibleTo(&view))
                return candidate;
        }
        return nullptr;
    }
    // Types into whatever has the focus, as the keyboard does.
    void typeIntoFocus(const QString &text)
    {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClicks(QApplication::focusWidget(), text);
    }
    void pressIntoFocus(Qt::Key key)
    {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), key);
    }
    // Waits until the rows show the conversation as it stands and their layout has settled.
    void settle()
    {
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                int rows = 0;
                for (QWidget *row : view.findChildren<QWidget *>(u"messageRow"_s))
                    rows += row->isVisibleTo(&view) ? 1 : 0;
                return rows == view.model().chatMessages().size();
            },
            5000 * timeLimitScale));
        settleLayout(&view);
    }
    QWidget *newestRow()
    {
        QWidget *newest = nullptr;
        for (QWidget *row : view.findChildren<QWidget *>(u"messageRow"_s)) {
            if (row->isVisibleTo(&view) && (!newest || row->y() > newest->y()))
                newest = row;
        }
        return newest;
    }

    QTemporaryDir dir;
    AppSettings settings;
    AppState state;
    std::shared_ptr<FakeProvider> provider;
    PopupDesktop desktop;
    PopupView view;
};

} // namespace

TEST_F(PopupKeyboardTest, TheFieldKeepsTheKeysAcrossSendsAndTheToolbarNeverTakesThem)
{
    showActive({400, 500});
    ASSERT_EQ(QApplication::focusWidget(), input());

    provider->script.append(AIResponse{u"A reply."_s, {}});
    provider->script.append(u"The service failed."_s);
    for (const QString &question : {u"first question"_s, u"second question"_s}) {
        typeIntoFocus(question);
        pressIntoFocus(Qt::Key_Return);
        ASSERT_TRUE(view.model().isProcessing());
        // While the request runs, no button holds the keys.
        EXPECT_EQ(qobject_cast<QAbstractButton *>(QApplication::focusWidget()), nullptr);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !view.model().isProcessing(); }, 5000 * timeLimitScale));
        settle();
        // After the reply, and after the error, the field has the keys again.
        EXPECT_EQ(QApplication::focusWidget(), input()) << question.toStdString();
    }
    ASSERT_EQ(view.model().chatMessages().size(), 4);
    EXPECT_TRUE(view.model().chatMessages().last().message.startsWith(u"Error: "_s));

    // A click on the reply's text or on the conversation leaves the keys in the field.
    auto *reply = view.findChild<MarkdownView *>(u"assistantText"_s);
    ASSERT_NE(reply, nullptr);
    QTest::mouseClick(reply->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(QApplication::focusWidget(), input());
    QScrollArea *conversation = view.findChild<QScrollArea *>(u"conversation"_s);
    ASSERT_NE(conversation, nullptr);
    QTest::mouseClick(conversation->viewport(), Qt::LeftButton, {}, QPoint(2, conversation->viewport()->height() - 2));
    EXPECT_EQ(QApplication::focusWidget(), input());

    // A Space now is typed, it presses no "New Chat".
    pressIntoFocus(Qt::Key_Space);
    EXPECT_EQ(input()->text(), u" "_s);
    EXPECT_EQ(view.model().chatMessages().size(), 4);

    // Clicking the toolbar's buttons leaves the keys in the field.
    for (const QString &name : {u"Clear Clipboard"_s, u"New Chat"_s}) {
        QAbstractButton *toolbarButton = button(name);
        ASSERT_NE(toolbarButton, nullptr) << name.toStdString();
        QTest::mouseClick(toolbarButton, Qt::LeftButton);
        EXPECT_EQ(QApplication::focusWidget(), input()) << name.toStdString();
    }
}

TEST_F(PopupKeyboardTest, TheNewestEntryComesIntoView)
{
    showActive({400, 420});
    const QString longReply = u"A line of the reply that wraps across the width of the popup.\n\n"_s.repeated(12);
    provider->script.append(AIResponse{longReply, {}});
    provider->script.append(AIResponse{u"Short."_s, {}});
    provider->script.append(u"The service failed."_s);
    QScrollArea *scroll = view.findChild<QScrollArea *>(u"conversation"_s);
    ASSERT_NE(scroll, nullptr);
    for (const QString &question : {u"one"_s, u"two"_s, u"three"_s}) {
        typeIntoFocus(question);
        pressIntoFocus(Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !view.model().isProcessing(); }, 5000 * timeLimitScale));
        settle();
        QWidget *row = newestRow();
        ASSERT_NE(row, nullptr);
        const int top = scroll->verticalScrollBar()->value();
        const int bottom = top + scroll->viewport()->height();
        const QRect geometry = row->geometry();
        ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the conversation should overflow";
        if (geometry.height() <= scroll->viewport()->height()) {
            EXPECT_GE(geometry.top(), top) << question.toStdString();
            EXPECT_LE(geometry.bottom(), bottom) << question.toStdString();
        } else {
            // Taller than the view: its start is shown.
            EXPECT_GE(geometry.top(), top) << question.toStdString();
            EXPECT_LT(geometry.top(), bottom) << question.toStdString();
        }
    }
    EXPECT_TRUE(view.model().chatMessages().last().message.startsWith(u"Error: "_s));
}

TEST_F(PopupKeyboardTest, ATableReplyWrapsAtItsRowsWidthWithEveryLineWhole)
{
    showActive({400, 500});
    const QString table =
        u"| Step | What happens | Note |\n|---|---|---|\n"
        u"| Fetch | The cache asks the origin for revalidation of the entry | in one session |\n"
        u"| Parse | Each header is read once and kept | cheap |\n"
        u"| Store | The body is written to disk with its validators | atomic |\n\n"
        u"A closing paragraph long enough to wrap over several lines in a popup that is 400 pixels wide."_s;
    provider->script.append(AIResponse{table, {}});
    typeIntoFocus(u"explain"_s);
    pressIntoFocus(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !view.model().isProcessing(); }, 5000 * timeLimitScale));
    settle();

    MarkdownView *markdown = view.findChild<MarkdownView *>(u"assistantText"_s);
    ASSERT_NE(markdown, nullptr);
    const QTextDocument *document = markdown->document();
    const int rowWidth = markdown->viewport()->width();
    ASSERT_GT(rowWidth, 200);
    // The text wraps at the width it is shown at, and the view is as tall as the text.
    EXPECT_EQ(qRound(document->textWidth()), rowWidth);
    const int textHeight = qCeil(document->size().height());
    EXPECT_GE(markdown->height(), textHeight);
    EXPECT_LE(markdown->height(), textHeight + 2) << "an empty block under the reply";

    bool sawTable = false;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        const QRectF blockRect = document->documentLayout()->blockBoundingRect(block);
        const bool inTable = block.blockFormat().hasProperty(Markdown::TableRowProperty);
        sawTable = sawTable || inTable;
        const QString text = block.text();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // Every line lies inside the row, none clipped at its right edge.
            EXPECT_LE(blockRect.x() + line.x() + line.naturalTextWidth(), rowWidth + 0.5)
                << "clipped line: " << text.mid(line.textStart(), line.textLength()).toStdString();
            // No word is broken where it fits: a line starts at the start of a word.
            if (i > 0) {
                const QChar before = text.at(line.textStart() - 1);
                EXPECT_TRUE(before.isSpace() || before == u'-')
                    << "word broken: " << text.toStdString() << " at " << line.textStart();
            }
        }
    }
    EXPECT_TRUE(sawTable);
}
