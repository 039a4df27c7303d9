// The popup's widgets: what each mode shows, the enabled rules, the rows, the image cards, the file
// dialogs, and a screenshot of the whole for review.
#include "popuptestsupport.h"

#include "chat/popupexport.h"
#include "chat/popupview.h"
#include "foundation/network.h"
#include "testserver.h"
#include "testsupport.h"
#include "widgets/markdownview.h"
#include "widgets/remoteimageloader.h"

#include "foundation/limits.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

namespace {
// A picture that looks like a generated one: a sunset over hills.
QByteArray sunset()
{
    // Draws a 512×384 sky gradient, a sun disc and a hill path, then returns the picture encoded
    // as PNG, so the screenshot shows a realistic image card.
    QImage image(512, 384, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 384);
    sky.setColorAt(0, QColor(44, 62, 140));
    sky.setColorAt(0.55, QColor(240, 128, 90));
    sky.setColorAt(1, QColor(255, 200, 120));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(255, 220, 130));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(300, 250), 60, 60);
    painter.setBrush(QColor(40, 30, 60));
    QPainterPath hills;
    hills.moveTo(0, 384);
    hills.cubicTo(120, 240, 220, 330, 320, 290);
    hills.cubicTo(400, 260, 460, 300, 512, 270);
    hills.lineTo(512, 384);
    painter.drawPath(hills);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// findChildren searches recursively, and isVisibleTo measures visibility relative to root, so
// hidden help lines or cards are dropped even before the window is shown.
template<typename T>
QList<T *> visibleChildren(QWidget &root, const QString &name = QString())
{
    QList<T *> result;
    for (T *child : root.findChildren<T *>(name)) {
        if (child->isVisibleTo(&root))
            result.append(child);
    }
    return result;
}

QStringList texts(const QList<QLabel *> &labels)
{
    QStringList result;
    for (QLabel *label : labels)
        result.append(label->text());
    return result;
}
} // namespace

class PopupViewTest : public ::testing::Test
{
protected:
    // The members are initialized in declaration order: dir exists before settings uses its path,
    // and view comes last because it takes state, desktop.platform and the image loader; it is
    // also destroyed first.
    PopupViewTest()
        : settings(dir.path() + u"/q.conf"_s, std::make_unique<MemoryCredentialStore>())
        , state(settings)
        , provider(std::make_shared<FakeProvider>())
        , desktop(state)
        , view(state, desktop.platform, markdownServices())
    {
        // The source returns the shared provider, so replies appended to its script later still
        // reach the runner.
        desktop.runner.setProviderSource([this] { return provider; });
        view.resize(400, 500);
    }

    QLineEdit *input() { return view.findChild<QLineEdit *>(u"input"_s); }
    QPushButton *sendButton() { return view.findChild<QPushButton *>(u"sendButton"_s); }
    // The field is focused first so the key clicks land in it; the method then waits, within a
    // scaled five seconds, for processing to end and for the rows to match the entries.
    void typeAndSend(const QString &text)
    {
        input()->setFocus();
        QTest::keyClicks(input(), text);
        QTest::keyClick(input(), Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !view.model().isProcessing(); }, 5000 * timeLimitScale));
        settle();
    }
    // Waits until the rows show the conversation as it stands.
    void settle()
    {
        // Pending events are drained before polling, so rows queued by the model get a chance to
        // be created.
        drainEvents();
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                return visibleChildren<QWidget>(view, u"messageRow"_s).size() == view.model().chatMessages().size();
            },
            5000 * timeLimitScale));
    }
    QString lastMessage() const
    {
        // model() is only reachable through a non-const view, hence the const_cast; with no
        // entries this returns an empty string.
        const QList<PopupChatEntry> &entries = const_cast<PopupView &>(view).model().chatMessages();
        return entries.isEmpty() ? QString() : entries.last().message;
    }
    // Returns the first visible button whose accessible name matches, or nullptr; tests that click
    // without asserting depend on the button existing.
    QAbstractButton *button(const QString &name)
    {
        for (QAbstractButton *candidate : view.findChildren<QAbstractButton *>()) {
            if (candidate->accessibleName() == name && candidate->isVisibleTo(&view))
                return candidate;
        }
        return nullptr;
    }

    // The replies' images come through the test's own loader; clicked links are recorded.
    MarkdownServices markdownServices()
    {
        // The opener records each URL and reports it as handled, so no real browser is started.
        return {&imageLoader, [this](const QUrl &url) {
                    openedLinks.append(url);
                    return true;
                }};
    }

    // The rows in the order shown.
    QList<QWidget *> rows()
    {
        QList<QWidget *> result;
        // Walks the layout rather than findChildren, so the order is the shown order and items
        // that are not widgets, such as stretches, are skipped.
        QLayout *list = view.findChild<QWidget *>(u"messageList"_s)->layout();
        for (int index = 0; index < list->count(); ++index)
            if (QWidget *row = list->itemAt(index)->widget())
                result.append(row);
        return result;
    }
    static QString rowText(QWidget *row) { return row->findChild<QTextBrowser *>()->toPlainText(); }

    QTemporaryDir dir;
    AppSettings settings;
    AppState state;
    std::shared_ptr<FakeProvider> provider;
    PopupDesktop desktop;
    // Declared before view, because view receives this loader's address through markdownServices.
    RemoteImageLoader imageLoader{&Network::manager, QString()};
    QList<QUrl> openedLinks;
    PopupView view;
};

TEST_F(PopupViewTest, ModeChangesPlaceholderSendLabelAndHelp)
{
    view.show();
    // Text typed before the mode switch must survive every change made by the switch.
    QTest::keyClicks(input(), u"keep me"_s);
    EXPECT_EQ(input()->placeholderText(), u"Type your message..."_s);
    EXPECT_EQ(sendButton()->text(), u"Send"_s);
    EXPECT_TRUE(visibleChildren<QLabel>(view, u"helpLine"_s).isEmpty());

    button(u"Rewrite in Place"_s)->click();
    EXPECT_EQ(view.model().selectedMode(), InteractionMode::rewrite);
    EXPECT_EQ(input()->placeholderText(), u"Type rewrite instructions..."_s);
    EXPECT_EQ(input()->accessibleName(), u"Type rewrite instructions..."_s);
    EXPECT_EQ(sendButton()->text(), u"Rewrite"_s);
    EXPECT_EQ(texts(visibleChildren<QLabel>(view, u"helpTitle"_s)), QStringList{u"How to use Rewrite:"_s});
    EXPECT_EQ(texts(visibleChildren<QLabel>(view, u"helpLine"_s)),
              (QStringList{u"1. Select text in any application"_s, u"2. Type rewrite instructions below"_s,
                           u"3. Press Send to replace the text"_s}));
    EXPECT_EQ(input()->text(), u"keep me"_s);

    button(u"Chat"_s)->click();
    EXPECT_TRUE(visibleChildren<QLabel>(view, u"helpLine"_s).isEmpty());
}

TEST_F(PopupViewTest, SendingIsEnabledByInputAndDisabledWhileBusy)
{
    view.show();
    EXPECT_FALSE(sendButton()->isEnabled());
    // Whitespace alone counts as input and enables Send.
    QTest::keyClicks(input(), u"  "_s);
    EXPECT_TRUE(sendButton()->isEnabled());
    input()->clear();
    // Both the field and the model's input are cleared, because Send follows the model's input.
    view.model().setUserInput(QString());
    EXPECT_FALSE(sendButton()->isEnabled());

    // Return with an empty field: nothing in chat mode, only the notice line in rewrite mode.
    LogCapture log;
    QTest::keyClick(input(), Qt::Key_Return);
    EXPECT_TRUE(view.model().chatMessages().isEmpty());
    view.model().setSelectedMode(InteractionMode::rewrite);
    QTest::keyClick(input(), Qt::Key_Return);
    // Only rewrite mode reacts to Return on an empty field, and it logs just this one line.
    EXPECT_EQ(log.lines(), QStringList{u"No rewrite instructions typed."_s});
    view.model().setSelectedMode(InteractionMode::chat);

    QTest::keyClicks(input(), u"hello"_s);
    QTest::keyClick(input(), Qt::Key_Return);
    EXPECT_TRUE(view.model().isProcessing());
    EXPECT_FALSE(input()->isEnabled());
    EXPECT_FALSE(sendButton()->isEnabled());
    // The progress indicator is found by its accessible name, and the last match is kept.
    QWidget *progress = nullptr;
    for (QWidget *child : view.findChildren<QWidget *>()) {
        if (child->accessibleName() == u"Processing"_s)
            progress = child;
    }
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisibleTo(&view));
    // The field is emptied as soon as the message is sent, so Send is disabled again once
    // processing ends.
    EXPECT_TRUE(input()->text().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([this] { return !view.model().isProcessing(); }, 5000 * timeLimitScale));
    EXPECT_TRUE(input()->isEnabled());
    EXPECT_FALSE(progress->isVisibleTo(&view));
    EXPECT_FALSE(sendButton()->isEnabled()); // the field is empty again
}

TEST_F(PopupViewTest, RowsAndImageCards)
{
    view.show();
    // The reply contains "Assistant: " twice, and the shown text must drop both occurrences.
    provider->script.append(AIResponse{u"Assistant: first Assistant: second"_s, {}});
    typeAndSend(u"hi"_s);
    const QByteArray good = encodedImage(Qt::red);
    // The first image's bytes cannot be decoded: it gets an error label instead of a tile, but
    // still gets a caption, a save button and a modify button like the good one.
    provider->script.append(AIResponse{u"pictures"_s, {QByteArray("garbage"), good}});
    typeAndSend(u"draw"_s);

    QStringList rowTexts;
    for (QWidget *row : view.findChildren<QWidget *>(u"messageRow"_s)) {
        for (QWidget *child : row->findChildren<QWidget *>()) {
            if (auto *reply = qobject_cast<MarkdownView *>(child))
                rowTexts.append(reply->document()->toPlainText());
            else if (!child->accessibleName().isEmpty() && child->objectName() != u"imageTile"_s
                     && !qobject_cast<QAbstractButton *>(child))
                rowTexts.append(child->accessibleName());
        }
    }
    EXPECT_TRUE(rowTexts.contains(u"User: hi"_s));
    // Every "Assistant: " of a reply goes; the words around it join.
    EXPECT_TRUE(rowTexts.contains(u"first second"_s));
    EXPECT_TRUE(rowTexts.contains(u"pictures"_s));

    EXPECT_EQ(texts(visibleChildren<QLabel>(view, u"undecodable"_s)), QStringList{u"Image could not be displayed"_s});
    EXPECT_EQ(visibleChildren<QWidget>(view, u"imageTile"_s).size(), 1);
    EXPECT_EQ(texts(visibleChildren<QLabel>(view, u"caption"_s)),
              (QStringList{u"Generated Image"_s, u"Generated Image"_s}));
    EXPECT_EQ(visibleChildren<QPushButton>(view, u"saveImage"_s).size(), 2);
    // The last entry holds the last generated image: both of its cards offer the edit.
    EXPECT_EQ(visibleChildren<QPushButton>(view, u"modifyImage"_s).size(), 2);
    QAbstractButton *modify = button(u"Modify This Image"_s);
    ASSERT_NE(modify, nullptr);
    EXPECT_EQ(modify->toolTip(),
              u"Gemini will create a new image based on the current one with your requested changes"_s);
    input()->setText(u"typed"_s);
    // Modify replaces the typed text with the edit prefix and does not send: the provider's call
    // count stays at two.
    modify->click();
    EXPECT_EQ(input()->text(), u"Create a new version of this image but with: "_s);
    EXPECT_TRUE(provider->calls.size() == 2);

    // Undecodable bytes open no dialog.
    LogCapture log;
    // The first Save Image button found belongs to the undecodable card, so the save fails at
    // decoding and no dialog opens.
    button(u"Save Image"_s)->click();
    EXPECT_TRUE(log.contains(u"Failed to create image from data"_s));

    // clearClipboard adds an entry, so the image entry is no longer last and its modify buttons
    // disappear.
    view.model().clearClipboard();
    settle();
    EXPECT_TRUE(visibleChildren<QPushButton>(view, u"modifyImage"_s).isEmpty());
}

// A reply's Markdown reaches the popup's services: an image named by address comes from the local server
// through the given loader, a clicked link goes to the given opener.
TEST_F(PopupViewTest, RepliesUseTheGivenImageLoaderAndLinkOpener)
{
    TestServer server;
    ASSERT_TRUE(server.start());
    TestServer::Reply picture;
    picture.body = encodedImage(Qt::red);
    picture.contentType = "image/png";
    server.setReply(u"/chart.png"_s, picture);
    const QString chart = server.baseUrl() + u"/chart.png"_s;
    view.show();
    provider->script.append(
        AIResponse{u"See ![chart](%1) and [the notes](https://example.com/notes)."_s.arg(chart), {}});
    typeAndSend(u"show"_s);
    auto *text = view.findChild<MarkdownView *>(u"assistantText"_s);
    ASSERT_NE(text, nullptr);
    // Until it arrives, the document holds a 1×1 placeholder.
    const QSize served = QImage::fromData(picture.body).size();
    // The resource reaches the served size only after the loader replaces the placeholder, which
    // shows that the view fetched the image through imageLoader.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return text->document()->resource(QTextDocument::ImageResource, QUrl(chart)).value<QImage>().size()
                == served;
        },
        5000 * timeLimitScale));
    EXPECT_TRUE(imageLoader.cachedImage(QUrl(chart)).has_value());
    // The signal is emitted directly, so the test checks the opener without clicking at text
    // coordinates.
    Q_EMIT text->anchorClicked(QUrl(u"https://example.com/notes"_s));
    EXPECT_EQ(openedLinks, QList<QUrl>{QUrl(u"https://example.com/notes"_s)});
}

TEST_F(PopupViewTest, ExportAndSaveThroughTheirDialogs)
{
    view.show();
    QList<QPointer<QFileDialog>> dialogs;
    // Each opened dialog is recorded through QPointer, which becomes null once the dialog is
    // deleted.
    QObject::connect(&view, &PopupView::saveDialogOpened, &view, [&](QFileDialog *dialog) { dialogs.append(dialog); });
    provider->script.append(AIResponse{u"see"_s, {encodedImage(Qt::blue)}});
    typeAndSend(u"draw"_s);

    button(u"Export"_s)->click();
    ASSERT_EQ(dialogs.size(), 1);
    QFileDialog *exportDialog = dialogs[0];
    EXPECT_EQ(exportDialog->windowTitle(), u"Choose where to save the conversation"_s);
    EXPECT_FALSE(exportDialog->isModal());
    EXPECT_TRUE(exportDialog->selectedFiles().value(0).endsWith(
        PopupExport::conversationFileName(QDateTime::currentDateTime())));
    // A message added while the dialog is open does not reach the file.
    view.model().clearClipboard();
    const QString exportPath = dir.path() + u"/chat.txt"_s;
    exportDialog->selectFile(exportPath);
    static_cast<QDialog *>(exportDialog)->accept();
    QFile exported(exportPath);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    EXPECT_EQ(exported.readAll(), QByteArray("User: draw\n\nAssistant: see"));
    // An accepted dialog deletes itself, so its pointer becomes null.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs[0].isNull(); }, 2000 * timeLimitScale));

    provider->script.append(AIResponse{u"again"_s, {encodedImage(Qt::green)}});
    typeAndSend(u"one more"_s);
    button(u"Save Image"_s)->click();
    ASSERT_EQ(dialogs.size(), 2);
    QFileDialog *imageDialog = dialogs[1];
    EXPECT_EQ(imageDialog->windowTitle(), u"Save Generated Image"_s);
    EXPECT_TRUE(imageDialog->selectedFiles().value(0).contains(u"generated-image-"_s));
    const QString imagePath = dir.path() + u"/picture.JPEG"_s;
    imageDialog->selectFile(imagePath);
    static_cast<QDialog *>(imageDialog)->accept();
    // The image write is asynchronous, so the test polls until the file exists and is non-empty.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(imagePath) && QFileInfo(imagePath).size() > 0; },
                                5000 * timeLimitScale));
    QFile saved(imagePath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // An upper-case .JPEG name still produces JPEG bytes.
    EXPECT_TRUE(saved.readAll().startsWith("\xFF\xD8\xFF"));

    // Cancelling writes nothing and prints nothing.
    LogCapture log;
    button(u"Export"_s)->click();
    ASSERT_EQ(dialogs.size(), 3);
    dialogs[2]->reject();
    settle();
    // A rejected dialog logs nothing at all.
    EXPECT_TRUE(log.lines().isEmpty());
}

// A file that cannot be written shows as an error in the popup; nothing is left behind.
// A new entry adds its row and leaves the others as they are: a reply rendered once stays rendered. New Chat
// removes them all.
TEST_F(PopupViewTest, AnEntryAddsItsRowAndKeepsTheOthers)
{
    view.show();
    provider->script.append(AIResponse{u"First reply with **Markdown**."_s, {}});
    typeAndSend(u"one"_s);
    // Each row is held in a QPointer, so a row that was deleted and rebuilt shows up as a
    // different address, and a deleted one as null.
    QList<QPointer<QWidget>> before;
    for (QWidget *row : rows())
        before.append(row);
    QPointer<MarkdownView> firstReply = view.findChild<MarkdownView *>(u"assistantText"_s);
    ASSERT_NE(firstReply, nullptr);
    // The document revision changes whenever the text is set again, so an unchanged revision
    // proves the reply was not rendered a second time.
    const int firstRevision = firstReply->document()->revision();
    for (int round = 0; round < 3; ++round) {
        provider->script.append(AIResponse{u"Reply %1"_s.arg(round), {}});
        typeAndSend(u"more %1"_s.arg(round));
    }
    view.model().reportError(u"a failure"_s);
    settle();

    const QList<QWidget *> shown = rows();
    const QList<PopupChatEntry> &entries = view.model().chatMessages();
    ASSERT_EQ(shown.size(), entries.size());
    for (qsizetype index = 0; index < before.size(); ++index)
        EXPECT_EQ(before.at(index).data(), shown.at(index)) << "row " << index << " was made again";
    ASSERT_FALSE(firstReply.isNull());
    EXPECT_EQ(firstReply->document()->revision(), firstRevision) << "the first reply was rendered again";
    QStringList expected;
    QStringList texts;
    for (qsizetype index = 0; index < entries.size(); ++index) {
        QString text = entries.at(index).message;
        // The shown text of a reply drops the assistant prefix and the bold markers, so the
        // expected text is built the same way.
        if (text.startsWith(PopupTexts::assistantPrefix))
            text.remove(PopupTexts::assistantPrefix).remove(u"**"_s);
        expected.append(text);
        texts.append(rowText(shown.at(index)));
    }
    EXPECT_EQ(texts, expected);

    view.model().startNewChat();
    // The old rows are deleted asynchronously, so the test waits until every pointer from before
    // is null.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(before.cbegin(), before.cend(),
                               [](const QPointer<QWidget> &row) { return row.isNull(); });
        },
        5000 * timeLimitScale));
    EXPECT_EQ(rows().size(), view.model().chatMessages().size());
}

// A new exchange leaves the rows above it as they are: none of them is resized and laid out again on its way (each
// such pass costs the whole conversation's layout, at every exchange).
TEST_F(PopupViewTest, ANewExchangeLeavesTheOtherRowsUntouched)
{
    view.show();
    const QString reply = u"A reply of some length.\n\nIts second paragraph.\n\n- a list\n- of points\n\nThe end."_s;
    // Enough exchanges for the list to scroll: the scroll bar that appears then narrows every row once.
    for (int round = 0; round < 4; ++round) {
        provider->script.append(AIResponse{reply, {}});
        typeAndSend(u"question %1"_s.arg(round));
    }
    // The scroll bar must already be showing; its appearance narrows every row once, which would
    // otherwise be counted as a resize.
    ASSERT_TRUE(view.findChild<QScrollArea *>(u"conversation"_s)->verticalScrollBar()->isVisible());
    struct ResizeCounter : QObject
    {
        int resizes = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            // Counts Resize events and returns false, so every event still reaches the row.
            resizes += event->type() == QEvent::Resize ? 1 : 0;
            return false;
        }
    };
    const QList<QWidget *> earlier = rows();
    std::vector<std::unique_ptr<ResizeCounter>> counters;
    for (QWidget *row : earlier) {
        counters.push_back(std::make_unique<ResizeCounter>());
        row->installEventFilter(counters.back().get());
    }
    for (int round = 0; round < 2; ++round) {
        provider->script.append(AIResponse{reply, {}});
        typeAndSend(u"one more %1"_s.arg(round));
    }
    // Each exchange adds two rows, a question and its reply, so two rounds add four rows.
    ASSERT_EQ(rows().size(), earlier.size() + 4);
    for (size_t index = 0; index < counters.size(); ++index)
        EXPECT_EQ(counters.at(index)->resizes, 0) << "row " << index;
}

// A reply longer than the bound is shown up to it, with a line that names Export, in steps that keep the popup
// answering; its row's accessible name is a label, the text is read through the text interface; Export writes the
// whole reply. A long plain entry's name is its beginning.
TEST_F(PopupViewTest, ALongReplyIsShownInPartAndExportedWhole)
{
    // Measured once the fonts are loaded and the popup is on screen.
    Markdown::warmUp();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    drainEvents();
    QString reply = u"Assistant: The beginning. "_s;
    // The reply is grown past 3 × 1024 × 1024 characters, far beyond the shown bound.
    while (reply.size() < 3 * 1024 * 1024)
        reply += u"Word after word, a reply of one paragraph that never ends. "_s;
    provider->script.append(AIResponse{reply, {}});
    EventLoopGapMeter probe;
    typeAndSend(u"long"_s);
    auto *text = view.findChild<MarkdownView *>(u"assistantText"_s);
    ASSERT_NE(text, nullptr);
    // Rendering gets a fixed 120-second limit, while the busy gap between event loop turns must
    // stay under 100 ms, scaled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !text->isRendering(); }, 120'000));
    std::printf("longest gap %lld ms (%lld ms working)\n", probe.longestGap(), probe.longestBusyGap());
    EXPECT_LT(probe.longestBusyGap(), 100 * timeLimitScale);

    EXPECT_TRUE(text->isShownInPart());
    EXPECT_TRUE(text->markdown().startsWith(u"The beginning. Word after word"_s));
    // wholeLength equals the raw reply's size, prefix included, even though the shown Markdown
    // starts after the prefix.
    EXPECT_EQ(text->wholeLength(), reply.size());
    EXPECT_LE(text->markdown().size(), Limits::markdownShownCharacters);
    EXPECT_TRUE(
        text->document()->lastBlock().text().endsWith(u" characters are shown here. Export keeps the whole reply."_s))
        << text->document()->lastBlock().text().toStdString();

    EXPECT_EQ(text->accessibleName(), u"Assistant message"_s);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(text);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->textInterface(), nullptr);
    // The accessible name is only a label; the reply's own text is read through the text
    // interface, here its first 14 characters.
    EXPECT_EQ(accessible->textInterface()->text(0, 14), u"The beginning."_s);
    EXPECT_TRUE(view.model().exportText().contains(reply));

    const QString failure = u"Error: "_s + QString(200, u'x') + u" the end"_s;
    // mid(7) removes the seven-character "Error: " prefix, which reportError adds back.
    view.model().reportError(failure.mid(7));
    settle();
    QTextBrowser *plain = rows().constLast()->findChild<QTextBrowser *>();
    EXPECT_EQ(plain->toPlainText(), failure);
    // For a long plain entry, the accessible name is its first 120 characters followed by an
    // ellipsis.
    EXPECT_EQ(plain->accessibleName(), failure.first(120) + u'…');
}

namespace {

// The message boxes shown in front of `window`, by their text.
QStringList failureBoxesOver(const QWidget *window)
{
    QStringList texts;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget *widget : windows) {
        // Only visible message boxes that are parented to this window and kept on top are counted.
        if (const auto *box = qobject_cast<const QMessageBox *>(widget); box && box->isVisible()
            && box->parentWidget() == window && box->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            texts.append(box->text());
    }
    return texts;
}

} // namespace

// Each failure shows in a message box in front of the popup, besides its line in the conversation.
TEST_F(PopupViewTest, SaveFailuresShowInThePopup)
{
    view.show();
    QList<QPointer<QFileDialog>> dialogs;
    QObject::connect(&view, &PopupView::saveDialogOpened, &view, [&](QFileDialog *dialog) { dialogs.append(dialog); });
    provider->script.append(AIResponse{u"see"_s, {encodedImage(Qt::blue)}});
    typeAndSend(u"draw"_s);
    // A folder that is a plain file: no one can write below it, not even root.
    const QString blocker = dir.path() + u"/blocker"_s;
    {
        // Opening the file for writing creates it empty; the scope closes it before the test goes
        // on.
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    button(u"Export"_s)->click();
    ASSERT_EQ(dialogs.size(), 1);
    const QString exportPath = blocker + u"/chat.txt"_s;
    // Emitting fileSelected directly supplies a path inside the plain file, which the dialog
    // itself would not accept.
    Q_EMIT dialogs[0]->fileSelected(exportPath);
    const QString exportError = u"Error: The conversation could not be saved to "_s + exportPath;
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastMessage().startsWith(exportError); }, 5000))
        << lastMessage().toStdString();
    // The box shows the same message as the conversation line, without its seven-character "Error:
    // " prefix.
    EXPECT_EQ(failureBoxesOver(view.window()), QStringList{lastMessage().mid(7)});

    button(u"Save Image"_s)->click();
    ASSERT_EQ(dialogs.size(), 2);
    const QString imagePath = blocker + u"/picture.png"_s;
    Q_EMIT dialogs[1]->fileSelected(imagePath);
    const QString imageError = u"Error: The image could not be saved to "_s + imagePath;
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastMessage().startsWith(imageError); }, 5000))
        << lastMessage().toStdString();
    EXPECT_FALSE(QFile::exists(imagePath));
    const QStringList boxes = failureBoxesOver(view.window());
    // The export's box is still open, so the image failure makes two boxes.
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes.contains(lastMessage().mid(7)));
    // Closing the boxes and rejecting the dialogs keeps them from outliving the fixture's view.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget))
            box->close();
    }
    for (const QPointer<QFileDialog> &dialog : dialogs) {
        if (dialog)
            dialog->reject();
    }
}

TEST_F(PopupViewTest, Screenshot)
{
    // The selected text and the clipboard type give the popup's context something to display in
    // the screenshot.
    state.setSelectedText(u"Quillwright captures what you selected."_s);
    state.setLastClipboardType(ClipboardContentType::text);
    view.show();
    provider->script.append(AIResponse{
        u"## Summary\n\nThe paragraph explains **three** ideas:\n\n- capture the *selection*\n- ask the model\n"
        u"- paste the `result` back\n\n> Short and to the point."_s,
        {}});
    typeAndSend(u"Summarize this paragraph"_s);
    provider->script.append(AIResponse{u"Here is a sunset over the hills."_s, {sunset()}});
    typeAndSend(u"Draw a sunset"_s);
    view.model().setSelectedMode(InteractionMode::rewrite);
    view.model().setUserInput(u"Make it friendlier"_s);
    settle();

    // The screenshots are saved next to the test executable.
    const QString folder = QCoreApplication::applicationDirPath();
    // A tall view captures the whole conversation without scrolling; the normal size is then
    // restored for the scrolled shot.
    view.resize(400, 980);
    settle();
    ASSERT_TRUE(view.grab().save(folder + u"/popup-screenshot-full.png"_s));
    view.resize(400, 500);
    settle();
    auto *scroll = view.findChild<QScrollArea *>(u"conversation"_s);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settle();
    const QPixmap shot = view.grab();
    ASSERT_TRUE(shot.save(folder + u"/popup-screenshot.png"_s));
    // Dividing by the device pixel ratio compares logical sizes on high-density screens.
    EXPECT_EQ(shot.size() / shot.devicePixelRatio(), QSize(400, 500));
}
