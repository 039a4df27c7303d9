/*
 * Tests ResponseViewModel, a chat model that starts from one assistant reply and adds follow-up
 * questions and answers. The Harness wires it to a FakeProvider answered by hand, a FakeScheduler
 * and an in-memory pasteboard. Each test calls sendFollowUp or copyAssistantResponses, runs the
 * event loop until the provider has recorded a call, answers or fails that call by its index, and
 * then checks the messages, the processing flag, the log lines and the pasteboard writes. Some
 * tests release the owner while a request is pending and use a QPointer to watch when the object
 * is really destroyed. Copy confirmation timing is driven by advancing the fake scheduler, never
 * by real waiting.
 */
#include "chat/responseviewmodel.h"
#include "core/prompts.h"

#include "fakeprovider.h"
#include "runnerfixture.h"
#include "testsupport.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Builds models whose requests go to a hand-answered provider, and whose pasteboard writes and
// delayed work land in fields the test can inspect. The provider is declared before requests
// because requests is constructed from it.
struct Harness
{
    // Requests the test left unanswered end, rather than stay suspended past the test.
    ~Harness() { provider->abandon(); }

    // Calls stay pending until the test calls reply or fail with the call's index, so a test
    // decides the order in which answers arrive.
    std::shared_ptr<FakeProvider> provider = FakeProvider::answeredByHand();
    RunnerFixture requests{provider};
    FakeScheduler scheduler;
    // Every text the model wrote, oldest first.
    QStringList pasteboard;
    // Counted apart from the list so that a test can assert directly that no write happened.
    int pasteboardWrites = 0;

    // The model starts with `reply` as its assistant message, with "selected" as its initial
    // selected text, and with `images` on that first message.
    ResponseViewModel::Owner make(const QString &reply, WritingOption option = WritingOption::general,
                                  const QList<QByteArray> &images = {})
    {
        ResponseViewModel::Dependencies dependencies;
        // Both lambdas capture this, so each test declares the Harness before the model it makes,
        // and the Harness is destroyed after the model.
        dependencies.writePasteboard = [this](const QString &text) {
            pasteboard.append(text);
            ++pasteboardWrites;
        };
        // Delayed work waits in the FakeScheduler and runs only when a test calls
        // scheduler.advance, which makes confirmation timing exact.
        dependencies.schedule = [this](std::chrono::milliseconds delay, QObject *context, std::function<void()> work) {
            scheduler.schedule(delay, context, std::move(work));
        };
        return ResponseViewModel::create(requests.runner, reply, u"selected"_s, option, images, dependencies);
    }
};

// Gives queued events five chances of up to 20 ms each to run, for checks that something did not
// happen, where there is no condition to wait for.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Runs the event loop until the condition holds, for at most 3 s times timeLimitScale. It returns
// false on timeout, so ASSERT_TRUE ends the test instead of letting it hang.
bool waitFor(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, 3000 * timeLimitScale);
}

// Collects the content of each message the model appends, in order.
void recordAppended(ResponseViewModel *model, QStringList &appended)
{
    // The model is the connection's context, so the connection ends when the model is destroyed.
    // The content is read at the emitted index when the signal fires.
    QObject::connect(model, &ResponseViewModel::messageAppended, model,
                     [&appended, model](int index) { appended.append(model->messages().at(index).content); });
}

} // namespace

// The raw values round-trip case-sensitively: "General" parses, but "general" gives nullopt.
TEST(ResponseViewModel, FixedTextsAndWritingOption)
{
    // Character for character, against the files in unit/chat/fixedtexts.
    const QString general = testFileText(u"unit/chat/fixedtexts/general-follow-up-system-prompt.txt"_s);
    const QString coding = testFileText(u"unit/chat/fixedtexts/coding-follow-up-system-prompt.txt"_s);
    ASSERT_FALSE(general.isEmpty());
    ASSERT_FALSE(coding.isEmpty());
    EXPECT_EQ(Prompts::generalFollowUpSystemPrompt(), general);
    EXPECT_EQ(Prompts::codingFollowUpSystemPrompt(), coding);
    EXPECT_EQ(WritingOptions::rawValue(WritingOption::coding), u"Coding"_s);
    EXPECT_EQ(WritingOptions::rawValue(WritingOption::general), u"General"_s);
    EXPECT_EQ(WritingOptions::fromRawValue(u"General"), WritingOption::general);
    EXPECT_EQ(WritingOptions::fromRawValue(u"general"), std::nullopt);
    EXPECT_EQ(WritingOptions::allCases(), (QList<WritingOption>{WritingOption::coding, WritingOption::general}));

    // A copy shares the identity of its source, so the two compare equal even after the content
    // changes. A newly default-constructed message gets an identity of its own and compares
    // unequal.
    ChatMessage a;
    ChatMessage b = a;
    b.content = u"other"_s;
    EXPECT_EQ(a, b); // identity, not content
    EXPECT_NE(a, ChatMessage{});
}

// The initial state is one assistant message holding the reply and its images, a font size of 14,
// no follow-up in progress and no copy confirmation.
TEST(ResponseViewModel, StartsWithTheReplyAsAssistantMessage)
{
    LogCapture log;
    Harness h;
    const QList<QByteArray> images{QByteArray("png-bytes")};
    auto model = h.make(u"R"_s, WritingOption::general, images);
    ASSERT_EQ(model->messages().size(), 1);
    EXPECT_EQ(model->messages().first().role, u"assistant"_s);
    EXPECT_EQ(model->messages().first().content, u"R"_s);
    EXPECT_EQ(model->messages().first().images, images);
    EXPECT_EQ(model->fontSize(), 14);
    EXPECT_FALSE(model->isProcessingFollowUp());
    EXPECT_FALSE(model->showCopyConfirmation());
    EXPECT_EQ(model->initialSelectedText(), u"selected"_s);
    EXPECT_TRUE(log.contains(u"ResponseViewModel initialized."_s));
}

TEST(ResponseViewModel, FollowUpSendsTheTranscriptWithThePromptOfItsOption)
{
    // A fresh Harness and LogCapture for each option, so the first call is at index 0 in both
    // rounds.
    for (WritingOption option : {WritingOption::general, WritingOption::coding}) {
        LogCapture log;
        Harness h;
        auto model = h.make(u"R"_s, option);
        int completions = 0;
        // The padded question is stored trimmed, as "Q".
        model->sendFollowUp(u"  Q \n"_s, [&] {
            ++completions;
            EXPECT_FALSE(log.contains(u"Follow-up processed."_s)); // the completion runs before the line
        });
        // The question is appended from the event loop, not inside the call.
        EXPECT_EQ(model->messages().size(), 1);
        // By the time the provider sees the call, the trimmed question is already in the
        // transcript and the busy flag is set.
        ASSERT_TRUE(waitFor([&] { return h.provider->calls.size() == 1; }));
        ASSERT_EQ(model->messages().size(), 2);
        EXPECT_EQ(model->messages().at(1).role, u"user"_s);
        EXPECT_EQ(model->messages().at(1).content, u"Q"_s);
        EXPECT_TRUE(model->isProcessingFollowUp());

        const FakeProvider::Call &call = h.provider->calls.first();
        EXPECT_EQ(call.systemPrompt,
                  option == WritingOption::general ? Prompts::generalFollowUpSystemPrompt()
                                                   : Prompts::codingFollowUpSystemPrompt());
        // The transcript is joined as "Role: content" blocks with blank lines between them:
        // "Assistant: R" + "\n\n" + "User: Q".
        EXPECT_EQ(call.userPrompt, u"Assistant: R\n\nUser: Q"_s);
        EXPECT_TRUE(call.images.isEmpty());
        ASSERT_TRUE(call.videos.has_value()); // present and empty, not missing
        EXPECT_TRUE(call.videos->isEmpty());

        const QList<QByteArray> replyImages{QByteArray("i1"), QByteArray("i2")};
        // The images that come with the reply end up on the new assistant message.
        h.provider->reply(0, u"A"_s, replyImages);
        ASSERT_TRUE(waitFor([&] { return completions == 1; }));
        ASSERT_EQ(model->messages().size(), 3);
        EXPECT_EQ(model->messages().at(2).role, u"assistant"_s);
        EXPECT_EQ(model->messages().at(2).content, u"A"_s);
        EXPECT_EQ(model->messages().at(2).images, replyImages);
        EXPECT_FALSE(model->isProcessingFollowUp());
        EXPECT_TRUE(log.contains(u"Follow-up processed."_s));
    }
}

// Empty, spaces-only and mixed-whitespace questions count as blank. For each one the completion
// runs synchronously, and nothing is appended, requested or signalled.
TEST(ResponseViewModel, BlankQuestionOnlyCallsTheCompletion)
{
    Harness h;
    auto model = h.make(u"R"_s);
    QSignalSpy processing(model.get(), &ResponseViewModel::isProcessingFollowUpChanged);
    for (const QString &blank : {QString(), u"   "_s, u" \n\t \r\n"_s}) {
        int completions = 0;
        model->sendFollowUp(blank, [&] { ++completions; });
        EXPECT_EQ(completions, 1); // at once
    }
    // Lets any queued work run, so the absence checks below mean something.
    settle();
    EXPECT_EQ(model->messages().size(), 1);
    EXPECT_TRUE(h.provider->calls.isEmpty());
    EXPECT_EQ(processing.count(), 0);
}

// A failure becomes an assistant message: the fixed prefix "Error processing follow-up: " followed
// by the provider's message, with no images.
TEST(ResponseViewModel, FailingFollowUpBecomesAnAssistantMessageThatCopyIncludes)
{
    LogCapture log;
    Harness h;
    auto model = h.make(u"R"_s);
    bool done = false;
    model->sendFollowUp(u"Q"_s, [&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return h.provider->calls.size() == 1; }));
    h.provider->fail(0, u"The model is overloaded"_s);
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_EQ(model->messages().size(), 3);
    const QString error = u"Error processing follow-up: The model is overloaded"_s;
    EXPECT_EQ(model->messages().at(2).role, u"assistant"_s);
    EXPECT_EQ(model->messages().at(2).content, error);
    EXPECT_TRUE(model->messages().at(2).images.isEmpty());
    EXPECT_FALSE(model->isProcessingFollowUp());
    EXPECT_TRUE(log.contains(error));

    // Only assistant messages are copied, joined by "\n\n---\n\n". This gives "R", the separator
    // and the error text, and leaves out the user's "Q".
    model->copyAssistantResponses();
    ASSERT_EQ(h.pasteboard.size(), 1);
    EXPECT_EQ(h.pasteboard.first(), u"R\n\n---\n\n"_s + error);
    EXPECT_TRUE(log.contains(u"Assistant content copied."_s));
}

// An empty reply leaves nothing to copy: there is no pasteboard write, no confirmation signal and
// no log line.
TEST(ResponseViewModel, CopyWithNothingToCopyChangesNothing)
{
    LogCapture log;
    Harness h;
    auto model = h.make(QString());
    QSignalSpy confirmation(model.get(), &ResponseViewModel::showCopyConfirmationChanged);
    model->copyAssistantResponses();
    EXPECT_EQ(h.pasteboardWrites, 0);
    EXPECT_EQ(confirmation.count(), 0);
    EXPECT_FALSE(log.contains(u"Assistant content copied."_s));
}

// Worked trace: the first copy at 0 ms shows the confirmation, and a second copy at 1000 ms does
// not extend it. It still shows at 1999 ms and ends at 2000 ms. Both copies wrote "R".
TEST(ResponseViewModel, ConfirmationEndsTwoSecondsAfterTheFirstCopy)
{
    Harness h;
    auto model = h.make(u"R"_s);
    model->copyAssistantResponses();
    EXPECT_TRUE(model->showCopyConfirmation());
    h.scheduler.advance(1000ms);
    model->copyAssistantResponses();
    EXPECT_TRUE(model->showCopyConfirmation());
    h.scheduler.advance(999ms);
    EXPECT_TRUE(model->showCopyConfirmation());
    h.scheduler.advance(1ms); // 2.0 s after the first copy
    EXPECT_FALSE(model->showCopyConfirmation());
    h.scheduler.advance(2000ms);
    EXPECT_FALSE(model->showCopyConfirmation());
    EXPECT_EQ(h.pasteboard, (QStringList{u"R"_s, u"R"_s}));
}

// No writePasteboard is given here, so the copy goes to the system clipboard through
// QGuiApplication. That needs a QGuiApplication instance in the test process.
TEST(ResponseViewModel, DefaultCopyGoesToTheClipboard)
{
    RunnerFixture requests;
    auto model = ResponseViewModel::create(requests.runner, u"first"_s, {}, WritingOption::general, {});
    model->copyAssistantResponses();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"first"_s);
}

TEST(ResponseViewModel, NewerFollowUpCancelsTheRunningOne)
{
    LogCapture log;
    Harness h;
    auto model = h.make(u"R"_s);
    int firstDone = 0;
    int secondDone = 0;
    model->sendFollowUp(u"Q1"_s, [&] { ++firstDone; });
    ASSERT_TRUE(waitFor([&] { return h.provider->calls.size() == 1; }));
    model->sendFollowUp(u"Q2"_s, [&] { ++secondDone; });
    ASSERT_TRUE(waitFor([&] { return h.provider->calls.size() == 2; }));
    // The second request's transcript holds both questions even though Q1 never got an answer.
    EXPECT_EQ(h.provider->calls.at(1).userPrompt, u"Assistant: R\n\nUser: Q1\n\nUser: Q2"_s);

    // The older reply arrives: nothing is appended, and the busy flag stays with the newer follow-up.
    h.provider->reply(0, u"A1"_s);
    // The cancelled follow-up still runs its completion. The messages stay R, Q1 and Q2, and busy
    // stays true for Q2.
    ASSERT_TRUE(waitFor([&] { return firstDone == 1; }));
    EXPECT_TRUE(log.contains(u"Follow-up task was cancelled"_s));
    EXPECT_EQ(model->messages().size(), 3);
    EXPECT_TRUE(model->isProcessingFollowUp());

    h.provider->reply(1, u"A2"_s);
    ASSERT_TRUE(waitFor([&] { return secondDone == 1; }));
    ASSERT_EQ(model->messages().size(), 4);
    EXPECT_EQ(model->messages().last().content, u"A2"_s);
    EXPECT_FALSE(model->isProcessingFollowUp());

    // A cancelled follow-up that fails reports its own stage and appends nothing either.
    model->sendFollowUp(u"Q3"_s, [] {});
    ASSERT_TRUE(waitFor([&] { return h.provider->calls.size() == 3; }));
    model->sendFollowUp(u"Q4"_s, [] {});
    ASSERT_TRUE(waitFor([&] { return h.provider->calls.size() == 4; }));
    h.provider->fail(2, u"late failure"_s);
    ASSERT_TRUE(waitFor([&] { return log.contains(u"Follow-up task was cancelled during error handling"_s); }));
    EXPECT_EQ(model->messages().size(), 6);
    EXPECT_TRUE(model->isProcessingFollowUp());
}

// Two sends before the event loop runs: the first is replaced before its request starts, so its
// completion runs without any call being made. Only one request is made, and it carries both
// questions.
TEST(ResponseViewModel, FollowUpReplacedBeforeItBeganMakesNoRequest)
{
    Harness h;
    auto model = h.make(u"R"_s);
    int done = 0;
    model->sendFollowUp(u"Q1"_s, [&] { ++done; });
    model->sendFollowUp(u"Q2"_s, [&] { ++done; });
    ASSERT_TRUE(waitFor([&] { return h.provider->calls.size() == 1; }));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(h.provider->calls.first().userPrompt, u"Assistant: R\n\nUser: Q1\n\nUser: Q2"_s);
}

TEST(ResponseViewModel, ClosingDuringAFollowUpStillAppendsTheReplyThenEnds)
{
    LogCapture log;
    Harness h;
    auto model = h.make(u"R"_s);
    QPointer<ResponseViewModel> weak = model.get();
    QStringList appended;
    recordAppended(model.get(), appended);
    bool done = false;
    model->sendFollowUp(u"Q"_s, [&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return h.provider->calls.size() == 1; }));
    // Dropping the owner does not destroy the model while a follow-up is pending: the pointer
    // stays set and no deinit line is logged.
    model.reset(); // the window let go of its view
    EXPECT_FALSE(weak.isNull());
    EXPECT_FALSE(log.contains(u"🗑️ ResponseViewModel deinit"_s));

    h.provider->reply(0, u"A"_s);
    ASSERT_TRUE(waitFor([&] { return done; }));
    // Both the question and the answer are appended after the owner is gone. Destruction follows,
    // and its log line comes after "Follow-up processed.".
    EXPECT_EQ(appended, (QStringList{u"Q"_s, u"A"_s}));
    EXPECT_TRUE(waitFor([&] { return weak.isNull(); }));
    const QStringList lines = log.lines();
    const qsizetype processed = lines.indexOf(u"Follow-up processed."_s);
    const qsizetype ended = lines.indexOf(u"🗑️ ResponseViewModel deinit"_s);
    ASSERT_GE(processed, 0);
    EXPECT_GT(ended, processed);
}

TEST(ResponseViewModel, ClosingDuringTwoFollowUpsEndsAfterTheLastOfThem)
{
    LogCapture log;
    Harness h;
    auto model = h.make(u"R"_s);
    QPointer<ResponseViewModel> weak = model.get();
    QStringList appended;
    recordAppended(model.get(), appended);
    int done = 0;
    model->sendFollowUp(u"Q1"_s, [&] { ++done; });
    ASSERT_TRUE(waitFor([&] { return h.provider->calls.size() == 1; }));
    model->sendFollowUp(u"Q2"_s, [&] { ++done; });
    ASSERT_TRUE(waitFor([&] { return h.provider->calls.size() == 2; }));
    model.reset();

    // The newer one's reply comes first; the older one still holds the model.
    h.provider->reply(1, u"A2"_s);
    ASSERT_TRUE(waitFor([&] { return done == 1; }));
    EXPECT_TRUE(log.contains(u"Follow-up processed."_s));
    EXPECT_FALSE(log.contains(u"🗑️ ResponseViewModel deinit"_s));
    EXPECT_FALSE(weak.isNull());

    h.provider->reply(0, u"A1"_s);
    ASSERT_TRUE(waitFor([&] { return done == 2; }));
    // A1 belongs to the cancelled follow-up and is dropped. The deinit line comes only after the
    // cancellation line.
    EXPECT_EQ(appended, (QStringList{u"Q1"_s, u"Q2"_s, u"A2"_s}));
    const QStringList lines = log.lines();
    const qsizetype cancelled = lines.indexOf(u"Follow-up task was cancelled"_s);
    const qsizetype ended = lines.indexOf(u"🗑️ ResponseViewModel deinit"_s);
    ASSERT_GE(cancelled, 0);
    EXPECT_GT(ended, cancelled);
    EXPECT_TRUE(waitFor([&] { return weak.isNull(); }));
}

TEST(ResponseViewModel, EndBeforeTheFollowUpBeganCancelsIt)
{
    LogCapture log;
    Harness h;
    auto model = h.make(u"R"_s);
    bool done = false;
    model->sendFollowUp(u"Q"_s, [&] { done = true; });
    // Released before the event loop ran, the model is destroyed at once. The queued follow-up
    // then ends cancelled: its completion still runs, but no request is made.
    model.reset();
    EXPECT_TRUE(log.contains(u"🗑️ ResponseViewModel deinit"_s));
    ASSERT_TRUE(waitFor([&] { return done; }));
    settle();
    EXPECT_TRUE(h.provider->calls.isEmpty());
}

TEST(ResponseViewModel, NoProviderEndsTheFollowUpWithoutStayingBusy)
{
    // With no provider, the follow-up still ends: the messages stay at the reply and the question,
    // and the busy flag clears.
    RunnerFixture requests; // asking no provider
    auto model = ResponseViewModel::create(requests.runner, u"R"_s, {}, WritingOption::general, {});
    bool done = false;
    model->sendFollowUp(u"Q"_s, [&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(model->messages().size(), 2);
    EXPECT_FALSE(model->isProcessingFollowUp());
}
