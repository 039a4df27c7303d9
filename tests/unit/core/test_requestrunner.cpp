// The one path of a request: the prompt of each kind of request reaches the provider, a failure
// becomes its text, image replies open response windows, a rewrite is pasted into the window it
// carries or goes to the clipboard with its reason, and every request ends and delivers after the
// window that asked is gone. Over the fake platform and the fake provider, without widgets.
#include "core/prompts.h"
#include "fakeprovider.h"
#include "runnerfixture.h"
#include "testsupport.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Two distinct applications: the editor is the one a rewrite carries and whose name appears in
// every not-pasted reason, while the browser stands for where the user went meanwhile and for what
// the shared state remembers.
const RunningApplication editor{4242, 0x1400003, u"org.xfce.mousepad"_s, u"Mousepad"_s};
const RunningApplication browser{4343, 0x1600003, u"org.mozilla.firefox"_s, u"Firefox"_s};
// Every wait below gives up after this, and the enclosing ASSERT or EXPECT then fails instead of
// the test hanging; timeLimitScale stretches it for slower runs.
constexpr int waitMs = 5000 * timeLimitScale;

// A 4 by 3 PNG of one colour; tests pass different colours so that byte comparison of the
// provider's images tells a held image from a captured one.
QByteArray picture(QColor colour)
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// What the window that asked was told, in order.
struct Told
{
    // Handler names in the order the runner called them, such as captured, finished, pasted for a
    // rewrite that lands.
    QStringList events;
    // The outcome of the last finished handler, holding the error text when a request fails.
    std::optional<RequestOutcome> outcome;
    // The message of the last nothingCaptured, notPasted or failed handler.
    QString line;
};

class RequestRunnerTest : public ::testing::Test
{
protected:
    RequestRunnerTest()
    {
        // The application in front answers a copy chord with its selection and takes a paste,
        // which lands in the window then active.
        fake.keys->onSend = [this](const FakeKeySender::Event &event) {
            // Only the key-down step acts, so a chord sent as separate down and up steps copies or
            // pastes once.
            if (event.step != KeySender::Step::keyDown)
                return;
            // A copy chord puts the current selection on the pasteboard; with the selection reset
            // it puts nothing, which is how a rewrite ends up with nothing captured.
            if (event.chord == KeySender::Chord::copy) {
                if (selection)
                    fake.pasteboard->put(textContent(*selection));
                return;
            }
            // Any chord other than copy counts as a paste, recorded with whichever application is
            // frontmost at that moment, so a paste that went to the wrong window shows in into.
            pastes.append({fake.workspace->frontmost, fake.pasteboard->text().value_or(QString())});
            fake.pasteboard->textTaken = true;
        };
    }
    // The key hook captures this fixture, so it is emptied before the members go; the provider,
    // shared with the runner, is abandoned at the same point.
    ~RequestRunnerTest() override
    {
        fake.keys->onSend = {};
        provider->abandon();
    }

    // Each handler holds told by reference, so told must outlive every call the runner can still
    // make; the tests keep it alive for the whole case.
    RequestRunner::ChatHandlers chatHandlers(Told &told)
    {
        RequestRunner::ChatHandlers handlers;
        // isEdit tells an image edit apart, so the same chat can be checked for finished or
        // finished edit.
        handlers.finished = [&told](const RequestOutcome &outcome, bool isEdit) {
            told.events << (isEdit ? u"finished edit"_s : u"finished"_s);
            told.outcome = outcome;
        };
        handlers.imageWindowOpened = [&told](const QString &, const QList<QByteArray> &) {
            told.events << u"image window"_s;
        };
        return handlers;
    }
    // Records every stage of a rewrite, so a test can compare the whole sequence, e.g. captured,
    // finished, image window for an image reply.
    RequestRunner::RewriteHandlers rewriteHandlers(Told &told)
    {
        RequestRunner::RewriteHandlers handlers;
        handlers.nothingCaptured = [&told](const QString &line) {
            told.events << u"nothing captured"_s;
            told.line = line;
        };
        handlers.captured = [&told](Rewrite &) { told.events << u"captured"_s; };
        handlers.finished = [&told](const RequestOutcome &outcome, const Rewrite &) {
            told.events << u"finished"_s;
            told.outcome = outcome;
        };
        handlers.imageWindowOpened = [&told](const QString &, const QList<QByteArray> &) {
            told.events << u"image window"_s;
        };
        handlers.editWithoutImage = [&told] { told.events << u"edit without image"_s; };
        handlers.pasted = [&told] { told.events << u"pasted"_s; };
        handlers.notPasted = [&told](const QString &, const QString &line) {
            told.events << u"not pasted"_s;
            told.line = line;
        };
        return handlers;
    }
    // A failed quick action stores its description in line, where the failure test compares it
    // with the expected text.
    RequestRunner::QuickActionHandlers quickHandlers(Told &told)
    {
        RequestRunner::QuickActionHandlers handlers;
        handlers.completed = [&told] { told.events << u"completed"_s; };
        handlers.failed = [&told](const QString &description) {
            told.events << u"failed"_s;
            told.line = description;
        };
        return handlers;
    }
    RequestRunner::FollowUpHandlers followUpHandlers(Told &told)
    {
        RequestRunner::FollowUpHandlers handlers;
        // Keeps the outcome so the follow-up failure can be read from its error.
        handlers.finished = [&told](const RequestOutcome &outcome) {
            told.events << u"finished"_s;
            told.outcome = outcome;
        };
        return handlers;
    }
    // A rewrite of the editor's selection `text` with `instructions`.
    void startRewrite(QObject *receiver, Told &told, const QString &instructions = u"Fix it"_s,
                      std::optional<QByteArray> heldImage = std::nullopt)
    {
        // Making the editor frontmost lets the copy chord take its selection, and a paste made
        // while it is still in front is recorded as going into the editor.
        fake.workspace->frontmost = editor;
        Rewrite rewrite;
        // The rewrite carries its target; the window test checks the result goes here even when
        // the shared state remembers another application.
        rewrite.target = editor;
        rewrite.instructions = instructions;
        rewrite.heldImage = std::move(heldImage);
        runner.rewrite(rewrite, {receiver, rewriteHandlers(told)});
    }
    // A follow-up's outcome, once it has ended.
    std::optional<RequestOutcome> followUp(bool coding, const QList<ChatMessage> &conversation)
    {
        // Stays empty if the follow-up never ends, so callers can ASSERT on the returned value.
        std::optional<RequestOutcome> result;
        // A local receiver lives until the wait below is over, so the finished handler can still
        // be delivered to it.
        QObject receiver;
        RequestRunner::FollowUpHandlers handlers;
        handlers.finished = [&result](const RequestOutcome &outcome) { result = outcome; };
        runner.followUp(coding, conversation, {&receiver, std::move(handlers)});
        // EXPECT rather than ASSERT because this function returns a value; a timeout yields an
        // empty result that the caller's ASSERT then catches.
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, waitMs));
        return result;
    }

    // Declared before requests so it already exists when the fixture is built from it; the failure
    // test points the runner back at it after each case.
    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
    // The references that follow alias this fixture's members, so each test reaches the state, the
    // fake platform, the windows and the runner directly.
    RunnerFixture requests{provider};
    AppState &state = requests.state;
    FakePlatform &fake = requests.fake;
    RecordingResponseWindows &windows = requests.windows;
    RequestRunner &runner = requests.runner;
    // The editor's selection, given to a copy chord.
    std::optional<QString> selection = u"teh fox"_s;
    struct Paste
    {
        std::optional<RunningApplication> into;
        QString text;
    };
    QList<Paste> pastes;
};

ChatMessage message(const QString &role, const QString &content)
{
    ChatMessage result;
    result.role = role;
    result.content = content;
    return result;
}

TEST_F(RequestRunnerTest, EachKindOfRequestSendsItsPrompt)
{
    // Blue for the image held from an earlier reply, red for the one captured with the context;
    // both must differ byte for byte.
    const QByteArray held = picture(Qt::blue);
    const QByteArray captured = picture(Qt::red);
    using Start = std::function<void(QObject & receiver, Told & told)>;
    struct Case
    {
        const char *name;
        Start start;
        QString prompt;
        std::optional<QString> systemPrompt;
        QList<QByteArray> images;
    };
    // Captures question and image by value, since the returned Start runs later, inside the loop.
    const auto chatAbout = [this](const QString &question, const std::optional<QByteArray> &image) -> Start {
        return [this, question, image](QObject &receiver, Told &told) {
            runner.chat(question, image, {&receiver, chatHandlers(told)});
        };
    };
    // A held image goes out only when the question reads as an edit, and then after the captured
    // one; a rewrite takes its text from the copy chord, not from the state's selected text, yet
    // still sends the captured image.
    const QList<Case> cases{
        {"chat: the context and the new question",
         chatAbout(u"What is it?"_s, std::nullopt),
         u"the captured page\n\nUser says: What is it?"_s,
         std::nullopt,
         {captured}},
        {"chat: a held image without an edit phrase is not sent",
         chatAbout(u"Thanks"_s, held),
         u"the captured page\n\nUser says: Thanks"_s,
         std::nullopt,
         {captured}},
        {"chat: an edit of the held image",
         chatAbout(u"Change the color to green"_s, held),
         Prompts::imageEditPrompt(u"Change the color to green"_s),
         Prompts::imageEditSystemInstruction(),
         {captured, held}},
        {"rewrite: the instructions over the copied selection",
         [&](QObject &receiver, Told &told) { startRewrite(&receiver, told); },
         u"Follow instructions of the user (return only the rewritten text, no disclaimers).\n\n\n\n"
         u"Instructions: Fix it\n\nOriginal Text:\nteh fox"_s,
         std::nullopt,
         {captured}},
        {"quick action: the instruction and the captured text",
         [&](QObject &receiver, Told &told) {
             // A custom action's name becomes the instruction placed above the captured text.
             runner.runQuickAction(ActionType::custom(u"Explain"_s), ClipboardContentType::text,
                                   {&receiver, quickHandlers(told)});
         },
         u"Explain\n\nthe captured page"_s,
         std::nullopt,
         {captured}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before every case, so each request sees the same context and image.
        state.setSelectedText(u"the captured page"_s);
        state.setSelectedImages({captured});
        provider->calls.clear();
        QObject receiver;
        Told told;
        c.start(receiver, told);
        // Waits for whichever ending event this kind of request sends; on timeout the message
        // lists the events heard so far.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return told.events.contains(u"finished"_s) || told.events.contains(u"finished edit"_s)
                    || told.events.contains(u"completed"_s);
            },
            waitMs))
            << told.events.join(u", "_s).toStdString();
        // Exactly one call, so no request kind retries or sends a second prompt.
        ASSERT_EQ(provider->calls.size(), 1);
        EXPECT_EQ(provider->calls[0].userPrompt, c.prompt);
        EXPECT_EQ(provider->calls[0].systemPrompt, c.systemPrompt);
        EXPECT_EQ(provider->calls[0].images, c.images);
    }

    // A follow-up: the conversation as transcript, under the system prompt of its kind.
    for (const bool coding : {false, true}) {
        SCOPED_TRACE(coding ? "follow-up: coding" : "follow-up: general");
        provider->calls.clear();
        ASSERT_TRUE(followUp(coding, {message(u"assistant"_s, u"A haiku"_s), message(u"user"_s, u"Shorter"_s)}));
        ASSERT_EQ(provider->calls.size(), 1);
        // Roles are capitalised and turns joined by a blank line, with no images sent.
        EXPECT_EQ(provider->calls[0].userPrompt, u"Assistant: A haiku\n\nUser: Shorter"_s);
        EXPECT_EQ(provider->calls[0].systemPrompt,
                  coding ? Prompts::codingFollowUpSystemPrompt() : Prompts::generalFollowUpSystemPrompt());
        EXPECT_TRUE(provider->calls[0].images.isEmpty());
    }
}

TEST_F(RequestRunnerTest, AFailureBecomesItsText)
{
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        QString text;
    };
    const QList<Case> cases{
        {"a service error", [this] { provider->script.append(FakeProvider::Reply(u"Quota exceeded"_s)); },
         u"Quota exceeded"_s},
        {"any other exception",
         [this] {
             // An exception thrown by the provider must end up as its message, not escape the
             // runner.
             provider->reply = [](const FakeProvider::Call &) -> AIResponse {
                 throw std::runtime_error("socket closed");
             };
         },
         u"socket closed"_s},
        {"no provider at all", [this] { runner.setProviderSource([] { return std::shared_ptr<AIProvider>(); }); },
         u"No provider is available."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state.setSelectedText(u"ctx"_s);
        state.setLastClipboardType(ClipboardContentType::text);

        // The chat, the quick actions and the follow-ups all describe it alike.
        c.arrange();
        QObject receiver;
        Told chat;
        runner.chat(u"Hi"_s, std::nullopt, {&receiver, chatHandlers(chat)});
        ASSERT_TRUE(QTest::qWaitFor([&] { return chat.outcome.has_value(); }, waitMs));
        EXPECT_EQ(chat.outcome->error, c.text);

        c.arrange();
        Told quick;
        runner.runQuickAction(ActionType::predefined(QuickAction::summarize), ClipboardContentType::text,
                              {&receiver, quickHandlers(quick)});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !quick.events.isEmpty(); }, waitMs));
        EXPECT_EQ(quick.events, QStringList{u"failed"_s});
        EXPECT_EQ(quick.line, c.text);
        // A failed quick action opens no response window.
        EXPECT_TRUE(windows.opened.isEmpty());

        c.arrange();
        const std::optional<RequestOutcome> followed = followUp(false, {message(u"user"_s, u"Why?"_s)});
        ASSERT_TRUE(followed);
        EXPECT_EQ(followed->error, c.text);

        // Undo the case's arrangement, so the next case starts from a working provider.
        provider->reply = {};
        runner.setProviderSource([this] { return provider; });
    }
}

TEST_F(RequestRunnerTest, ARequestDeliversAlsoAfterItsWindowIsGone)
{
    const QByteArray image = picture(Qt::yellow);
    struct Case
    {
        const char *name;
        AIResponse reply;
        std::function<void(QObject *receiver, Told &told)> start;
        QStringList toldWhileOpen; // what the window hears when it stays
        QString window;            // the response window opened, or "" for none
        QString pasted;            // the text pasted into the editor, or "" for none
    };
    const QList<Case> cases{
        {"chat image",
         AIResponse{u"look"_s, {image}},
         [&](QObject *receiver, Told &told) {
             runner.chat(u"Draw"_s, std::nullopt, {receiver, chatHandlers(told)});
         },
         {u"finished"_s, u"image window"_s},
         u"AI Response with Images"_s,
         QString()},
        {"rewrite text",
         AIResponse{u"the fox"_s, {}},
         [&](QObject *receiver, Told &told) { startRewrite(receiver, told); },
         {u"captured"_s, u"finished"_s, u"pasted"_s},
         QString(),
         u"the fox"_s},
        {"rewrite image",
         AIResponse{QString(), {image}},
         [&](QObject *receiver, Told &told) { startRewrite(receiver, told); },
         {u"captured"_s, u"finished"_s, u"image window"_s},
         u"AI Generated Image"_s,
         QString()},
        {"quick action",
         AIResponse{u"In short"_s, {}},
         [&](QObject *receiver, Told &told) {
             runner.runQuickAction(ActionType::predefined(QuickAction::summarize), ClipboardContentType::text,
                                   {receiver, quickHandlers(told)});
         },
         {u"completed"_s},
         u"Result: Summarize"_s,
         QString()},
        {"follow-up",
         AIResponse{u"Shorter"_s, {}},
         [&](QObject *receiver, Told &told) {
             runner.followUp(false, {message(u"assistant"_s, u"A haiku"_s)}, {receiver, followUpHandlers(told)});
         },
         {u"finished"_s},
         QString(),
         QString()},
    };
    for (const bool closes : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (closes ? " / window closed during the request" : " / window open"));
            state.setSelectedText(u"ctx"_s);
            windows.opened.clear();
            pastes.clear();
            // The provider keeps the request pending until release, which opens a gap in which to
            // destroy the window that asked.
            provider->hold = true;
            provider->script.append(c.reply);
            auto receiver = std::make_unique<QObject>();
            Told told;
            c.start(receiver.get(), told);
            // Waiting for exactly one pending request makes sure the request is in flight before
            // the window goes.
            ASSERT_TRUE(QTest::qWaitFor([&] { return provider->pendingRequests() == 1; }, waitMs));
            // Events heard before the release, e.g. captured for a rewrite; after a close nothing
            // may be added to them.
            const QStringList toldBefore = told.events;
            if (closes)
                receiver.reset();
            provider->hold = false;
            provider->release();
            // Checked in both passes: the image window opens, and the paste lands in the editor,
            // even with the receiver gone.
            if (!c.window.isEmpty()) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return !windows.opened.isEmpty(); }, waitMs));
                EXPECT_EQ(windows.opened.size(), 1);
                EXPECT_EQ(windows.opened[0].windowTitle, c.window);
                EXPECT_EQ(windows.opened[0].images, c.reply.images);
            }
            if (!c.pasted.isEmpty()) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return !pastes.isEmpty(); }, waitMs));
                EXPECT_EQ(pastes[0].text, c.pasted);
                EXPECT_EQ(pastes[0].into, editor);
            }
            if (closes) {
                // A later step on the same queue has run: whatever the request scheduled has too.
                bool drained = false;
                QMetaObject::invokeMethod(
                    &runner, [&] { drained = true; }, Qt::QueuedConnection);
                ASSERT_TRUE(QTest::qWaitFor([&] { return drained; }, waitMs));
                EXPECT_EQ(told.events, toldBefore) << "a closed window hears nothing more";
            } else {
                // With the window open, the whole sequence must arrive, in this order.
                ASSERT_TRUE(QTest::qWaitFor([&] { return told.events == c.toldWhileOpen; }, waitMs))
                    << told.events.join(u", "_s).toStdString();
            }
        }
    }
}

TEST_F(RequestRunnerTest, ARewriteGoesToTheWindowItCarries)
{
    struct Case
    {
        const char *name;
        std::function<void()> meanwhile; // while the request runs
        std::optional<QString> pasted;   // the text pasted into the editor's window
        QString line;                    // the reason a result was not pasted
        std::optional<QString> clipboard;
    };
    // Each reason names the editor from its application name; in every failed case the result
    // replaces the user's clipboard instead of being pasted.
    const QList<Case> cases{
        {"the editor is still there", [] {}, u"Fixed"_s, QString(), std::nullopt},
        {"the editor quit", [this] { fake.workspace->terminated.append(editor); }, std::nullopt,
         u"Mousepad was closed, so the result is on the clipboard."_s, u"Fixed"_s},
        {"the editor's window closed", [this] { fake.workspace->closedWindows.append(editor); }, std::nullopt,
         u"The Mousepad window was closed, so the result is on the clipboard."_s, u"Fixed"_s},
        {"the editor's window does not come to the front", [this] { fake.workspace->refuseActivations = true; },
         std::nullopt,
         u"The Mousepad window did not come to the front, so the result was not pasted; it is on the clipboard."_s,
         u"Fixed"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fake workspace keeps these lists and flags between cases, so each case starts from
        // an editor that is running, open and willing to come to the front.
        fake.workspace->terminated.clear();
        fake.workspace->closedWindows.clear();
        fake.workspace->refuseActivations = false;
        pastes.clear();
        // Stands for what the user had copied before the rewrite, which a successful paste must
        // leave in place afterwards.
        fake.pasteboard->put(textContent(u"the user's clipboard"_s));
        // What the shared state remembers is not where the result goes.
        state.setPreviousApplication(browser);
        provider->script.append(AIResponse{u"Fixed"_s, {}});
        // Runs while the request is pending, so the editor is no longer frontmost when the reply
        // comes and the runner has to bring it back itself.
        provider->beforeReply = [&] {
            // The user went on in another application meanwhile.
            fake.workspace->frontmost = browser;
            c.meanwhile();
        };
        QObject receiver;
        Told told;
        startRewrite(&receiver, told);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return told.events.contains(u"pasted"_s) || told.events.contains(u"not pasted"_s); }, waitMs));
        if (c.pasted) {
            ASSERT_EQ(pastes.size(), 1);
            // The paste is recorded against the frontmost application, so this proves the editor
            // was brought back in front of the browser.
            EXPECT_EQ(pastes[0].into, editor);
            EXPECT_EQ(pastes[0].text, *c.pasted);
            // The user's clipboard is back once the editor took the text.
            EXPECT_EQ(fake.pasteboard->text(), u"the user's clipboard"_s);
        } else {
            EXPECT_TRUE(pastes.isEmpty());
            EXPECT_EQ(told.line, c.line);
            // Instead of being pasted, the result is left on the clipboard for the user.
            EXPECT_EQ(fake.pasteboard->text(), c.clipboard);
        }
        // The hook captures c by reference and c ends with this iteration, so it must not outlive
        // it.
        provider->beforeReply = {};
    }
}

TEST_F(RequestRunnerTest, NothingSelectedIsSaidAndNothingIsAsked)
{
    // With no selection the copy chord puts nothing on the pasteboard.
    selection.reset();
    QObject receiver;
    Told told;
    startRewrite(&receiver, told);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !told.events.isEmpty(); }, waitMs));
    // Only this one event: a rewrite with nothing captured neither finishes nor pastes.
    EXPECT_EQ(told.events, QStringList{u"nothing captured"_s});
    EXPECT_EQ(told.line, u"No text available from the external app's selection."_s);
    // The provider is never asked when there is no text to rewrite.
    EXPECT_TRUE(provider->calls.isEmpty());
}

} // namespace
