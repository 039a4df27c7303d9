/*
 * Drives QuickActionsModel over the shared fixture. It covers which actions each captured context
 * offers, how the preview is cut, when the context snapshot is taken, and how a run goes from the
 * composed prompt through the fake provider to a result window and the completion callback. Runs
 * finish asynchronously, so tests either hold the provider to inspect the running state or wait
 * until the model is idle. The last tests cover the custom prompt list: trimming, de-duplication,
 * deletion by index, its bounds, and that each change is written to the settings file at once.
 */
#include "chat/quickactionsmodel.h"
#include "foundation/limits.h"
#include "providers/geminiprovider.h"
#include "providers/openaiprovider.h"
#include "providers/providererror.h"
#include "quicktestsupport.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Five seconds times timeLimitScale. Waits return as soon as their condition holds, so this only
// bounds how long a failing wait lasts.
constexpr int waitMs = 5000 * timeLimitScale;

// Joins titles with a bar so a whole list compares as one string; Summarize and Key Points give
// Summarize|Key Points, and an empty list gives an empty string.
QString titles(const QList<ActionType> &actions)
{
    QStringList result;
    for (const ActionType &action : actions)
        result << action.title();
    return result.join(u'|');
}

class QuickActionsModelTest : public ::testing::Test
{
protected:
    // Built in the body, after the fixture member, because the model takes references into the
    // fixture's state, settings and runner.
    QuickActionsModelTest()
    {
        model =
            std::make_unique<QuickActionsModel>(*fixture.state, *fixture.settings, fixture.runner, fixture.onComplete);
    }

    // Capturing alone does not change the model; setupContext takes the snapshot the model then
    // reports.
    void captureAndSetUp(ClipboardContentType type, const QString &text = {}, const QList<QByteArray> &images = {},
                         const QList<QByteArray> &videos = {})
    {
        fixture.capture(type, text, images, videos);
        model->setupContext();
    }

    bool waitIdle()
    {
        // True once processing has ended, false if it is still running after waitMs.
        return QTest::qWaitFor([this] { return !model->isProcessing(); }, waitMs);
    }

    QuickFixture fixture;
    std::unique_ptr<QuickActionsModel> model;
};

} // namespace

TEST_F(QuickActionsModelTest, AvailabilityPerContextKind)
{
    // Titles appear in the order availableActions returns them. The none context offers no
    // built-in action even though text is captured.
    const QList<std::pair<ClipboardContentType, QString>> table{
        {ClipboardContentType::url, u"Summarize|Key Points|Simplify|Translate to Spanish"_s},
        {ClipboardContentType::pdf, u"Summarize|Key Points|Simplify|Translate to Spanish"_s},
        {ClipboardContentType::video, u"Summarize|Key Points|Describe Video"_s},
        {ClipboardContentType::image, u"Summarize|Key Points|Describe Image"_s},
        {ClipboardContentType::text, u"Summarize|Key Points|Simplify|Translate to Spanish"_s},
        {ClipboardContentType::none, u""_s},
    };
    for (const auto &[type, expected] : table) {
        captureAndSetUp(type, u"some text"_s);
        EXPECT_EQ(titles(model->availableActions()), expected) << clipboardContentTypeName(type).toStdString();
        // isActionAvailable must agree with the list for every built-in action, including those
        // not offered.
        for (QuickAction action : QuickActions::allCases()) {
            EXPECT_EQ(model->isActionAvailable(action), expected.split(u'|').contains(QuickActions::rawValue(action)))
                << clipboardContentTypeName(type).toStdString();
        }
    }
}

TEST_F(QuickActionsModelTest, PreviewCutsAtFiveHundredUserPerceivedCharacters)
{
    // A thumbs-up with a skin tone is two code points and four UTF-16 units, but one character.
    const QString emoji = u"👍🏽"_s;
    struct Case
    {
        QString text;
        QString preview;
        int count;
    };
    // Counts are in user-perceived characters. 501 characters keep 500 and gain three dots, so the
    // logged length is 503. 600 letter-plus-accent pairs are cut after 500 pairs, not after 500
    // code units, and an empty capture logs 0.
    const QList<Case> cases{
        {QString(500, u'a'), QString(500, u'a'), 500},
        {QString(501, u'a'), QString(500, u'a') + u"..."_s, 503},
        {emoji.repeated(500), emoji.repeated(500), 500},
        {emoji.repeated(501), emoji.repeated(500) + u"..."_s, 503},
        {u"e\u0301"_s.repeated(600), u"e\u0301"_s.repeated(500) + u"..."_s, 503},
        {u""_s, u""_s, 0},
    };
    for (const Case &c : cases) {
        // A fresh capture per case, so only this case's setup line is searched.
        LogCapture log;
        captureAndSetUp(ClipboardContentType::text, c.text);
        EXPECT_EQ(model->contextPreview(), c.preview) << c.text.size();
        EXPECT_TRUE(log.contains(u"QuickActionsView context setup: Type=text, Text Preview Length="_s
                                 + QString::number(c.count)))
            << log.lines().join(u'\n').toStdString();
    }
}

TEST_F(QuickActionsModelTest, ContextIsASnapshotUntilTheNextSetup)
{
    // The snapshot is taken with a url context and no text yet, as before a page fetch finishes.
    captureAndSetUp(ClipboardContentType::url, u""_s);
    QSignalSpy changed(model.get(), &QuickActionsModel::contextChanged);
    fixture.state->setSelectedText(u"Fetched page text"_s);
    fixture.state->setLastClipboardType(ClipboardContentType::text);
    EXPECT_EQ(model->contextType(), ClipboardContentType::url);
    EXPECT_EQ(model->contextPreview(), u""_s);
    EXPECT_EQ(changed.count(), 0);

    // A run still reads the state as it is now: the fetched text is sent.
    model->performAction(ActionType::predefined(QuickAction::summarize));
    // Waiting for idle lets the asynchronous run reach the provider and finish before the recorded
    // call is read.
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(fixture.provider->calls.size(), 1);
    EXPECT_EQ(fixture.provider->calls.first().userPrompt,
              u"Summarize the following content concisely:\n\nFetched page text"_s);

    model->scheduleSetupContext();
    EXPECT_EQ(model->contextType(), ClipboardContentType::url); // deferred to the next turn
    // Waiting on the spy spins the event loop, which lets the deferred setup run and emit
    // contextChanged.
    ASSERT_TRUE(changed.wait(waitMs));
    EXPECT_EQ(model->contextType(), ClipboardContentType::text);
    EXPECT_EQ(model->contextPreview(), u"Fetched page text"_s);
}

TEST_F(QuickActionsModelTest, NoContextRefusesEveryRun)
{
    // Stale text is left in the state to show that a none context refuses even when text is
    // present.
    captureAndSetUp(ClipboardContentType::none, u"stale text"_s);
    QSignalSpy processing(model.get(), &QuickActionsModel::isProcessingChanged);
    LogCapture log;
    model->performAction(ActionType::custom(u"Explain"_s));
    // The error may be set only after performAction returns, so it is waited for; drainEvents then
    // lets queued signals arrive before the counts are checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->processingError().has_value(); }, waitMs));
    drainEvents();
    EXPECT_EQ(model->processingError(), u"No content detected to perform action on."_s);
    EXPECT_TRUE(log.contains(u"No context available to perform action."_s));
    EXPECT_TRUE(fixture.provider->calls.isEmpty());
    // The refusal never enters processing, so isProcessingChanged is never emitted.
    EXPECT_EQ(processing.count(), 0);
    EXPECT_FALSE(model->isProcessing());
    EXPECT_TRUE(fixture.openedWindows.isEmpty());
    EXPECT_EQ(fixture.completions, 0);
}

TEST_F(QuickActionsModelTest, SuccessfulRunOpensResultWindowThenClosesPanel)
{
    const QList<QByteArray> images{QByteArray("png-1")};
    const QList<QByteArray> videos{QByteArray("mp4-1")};
    captureAndSetUp(ClipboardContentType::pdf, u"PDF body"_s, images, videos);
    // Holding keeps the request open, so the running state can be checked before any reply.
    fixture.provider->hold = true;
    fixture.provider->reply = [](const FakeProvider::Call &) {
        return AIResponse{u"**Short** summary"_s, {QByteArray("img-a"), QByteArray("img-b")}};
    };
    LogCapture log;
    model->performAction(ActionType::predefined(QuickAction::summarize));

    // Running: the request is out, nothing is open or closed yet.
    EXPECT_TRUE(model->isProcessing());
    EXPECT_FALSE(model->processingError().has_value());
    // The request may reach the provider after performAction returns, so its arrival is waited
    // for.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !fixture.provider->calls.isEmpty(); }, waitMs));
    const FakeProvider::Call call = fixture.provider->calls.first();
    EXPECT_FALSE(call.systemPrompt.has_value());
    EXPECT_EQ(call.userPrompt, u"Summarize the following content concisely:\n\nPDF body"_s);
    EXPECT_EQ(call.images, images);
    // The captured videos arrive as an optional holding the same list.
    EXPECT_EQ(call.videos, std::optional(videos));
    EXPECT_EQ(fixture.completions, 0);

    // A new capture while the request runs does not change what the run hands on.
    fixture.capture(ClipboardContentType::text, u"later capture"_s);
    fixture.provider->release();
    ASSERT_TRUE(waitIdle());

    // Exactly one window opens, and only after release.
    ASSERT_EQ(fixture.openedWindows.size(), 1);
    const QuickActionReply &reply = fixture.openedWindows.first();
    EXPECT_EQ(reply.windowTitle, u"Result: Summarize"_s);
    EXPECT_EQ(reply.text, u"**Short** summary"_s);
    // selectedText is the text captured before the run started, not the later capture.
    EXPECT_EQ(reply.selectedText, u"PDF body"_s);
    EXPECT_EQ(reply.images.size(), 2);
    EXPECT_TRUE(reply.hasImages());
    EXPECT_EQ(fixture.completions, 1);
    EXPECT_FALSE(model->processingError().has_value());

    // The log must hold exactly these four lines, in this order, and nothing else from the run.
    const QStringList expectedLines{
        u"Performing action: Summarize on context: pdf"_s,
        u"Final prompt (text part): Summarize the following content concisely:\n\nPDF body"_s,
        u"Sending Images: true, Videos: true"_s,
        u"Action 'Summarize' completed. Showing response window."_s,
    };
    EXPECT_EQ(log.lines(), expectedLines);
}

TEST_F(QuickActionsModelTest, DescribeImageSendsOnlyItsInstructionAndTheImage)
{
    // The image context also carries text, which the describe instruction must keep out of the
    // prompt.
    captureAndSetUp(ClipboardContentType::image, u"text that must not be sent"_s, {QByteArray("jpeg")});
    LogCapture log;
    model->performAction(ActionType::predefined(QuickAction::describeImage));
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(fixture.provider->calls.size(), 1);
    EXPECT_EQ(fixture.provider->calls.first().userPrompt, u"Describe the attached image in detail:"_s);
    EXPECT_EQ(fixture.provider->calls.first().images, QList<QByteArray>{QByteArray("jpeg")});
    EXPECT_TRUE(log.contains(u"Sending Images: true, Videos: false"_s));
    ASSERT_EQ(fixture.openedWindows.size(), 1);
    // The default echo reply carries no images, so the window has none even though one image was
    // sent.
    EXPECT_FALSE(fixture.openedWindows.first().hasImages());
}

TEST_F(QuickActionsModelTest, CustomPromptWithoutTextEndsInTwoLineBreaks)
{
    // A custom prompt over empty text still gets the two-line-break separator.
    captureAndSetUp(ClipboardContentType::text, u""_s);
    model->performAction(ActionType::custom(u"Explain"_s));
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(fixture.provider->calls.size(), 1);
    EXPECT_EQ(fixture.provider->calls.first().userPrompt, u"Explain\n\n"_s);
    ASSERT_EQ(fixture.openedWindows.size(), 1);
    EXPECT_EQ(fixture.openedWindows.first().windowTitle, u"Result: Explain"_s);
}

TEST_F(QuickActionsModelTest, FailureIsShownAndClearedByTheNextRun)
{
    captureAndSetUp(ClipboardContentType::text, u"abc"_s);
    // Throwing from reply makes the awaited generateResponse fail; the model then shows the
    // failure as processingError.
    fixture.provider->reply = [](const FakeProvider::Call &) -> AIResponse {
        throw ProviderError(u"OpenAIAPI"_s, -1, u"Invalid API key."_s);
    };
    LogCapture log;
    model->performAction(ActionType::predefined(QuickAction::keyPoints));
    ASSERT_TRUE(waitIdle());
    // Only the error's message is shown, while the log line also carries its domain and code.
    EXPECT_EQ(model->processingError(), u"Invalid API key."_s);
    EXPECT_TRUE(log.contains(u"Error performing quick action 'Key Points': Error Domain=OpenAIAPI Code=-1 "
                             u"\"Invalid API key.\""_s))
        << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(fixture.openedWindows.isEmpty());
    EXPECT_EQ(fixture.completions, 0);

    // A transport failure shows its own text.
    fixture.provider->reply = [](const FakeProvider::Call &) -> AIResponse {
        // A network failure carries a reply error code and its own message, which is shown as is.
        throw NetworkError(QNetworkReply::ConnectionRefusedError, u"Connection refused"_s);
    };
    model->performAction(ActionType::predefined(QuickAction::keyPoints));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(model->processingError(), u"Connection refused"_s);

    // The next run clears the message as it starts and keeps it clear on success.
    fixture.provider->reply = {};
    fixture.provider->hold = true;
    model->performAction(ActionType::predefined(QuickAction::keyPoints));
    EXPECT_FALSE(model->processingError().has_value());
    EXPECT_TRUE(model->isProcessing());
    fixture.provider->release();
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(model->processingError().has_value());
    EXPECT_EQ(fixture.openedWindows.size(), 1);
    EXPECT_EQ(fixture.completions, 1);
}

TEST_F(QuickActionsModelTest, ReplyAfterThePanelClosedStillOpensItsWindow)
{
    captureAndSetUp(ClipboardContentType::text, u"abc"_s);
    fixture.provider->hold = true;
    model->performAction(ActionType::predefined(QuickAction::simplify));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !fixture.provider->calls.isEmpty(); }, waitMs));
    model.reset(); // the panel's window closed and took the panel with it
    fixture.provider->release();
    // The window still opens after the panel is gone, but onComplete is never called, so
    // completions stays 0.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !fixture.openedWindows.isEmpty(); }, waitMs));
    EXPECT_EQ(fixture.openedWindows.first().windowTitle, u"Result: Simplify"_s);
    EXPECT_EQ(fixture.completions, 0);
}

TEST_F(QuickActionsModelTest, ProviderIsTheActiveOneAtTheMomentOfTheRun)
{
    // Without a replaced source the model asks the shared state, whose provider follows the setting.
    QuickActionsModel plain(*fixture.state, *fixture.settings, fixture.runner, {});
    std::shared_ptr<AIProvider> used;
    // Choosing a provider by its setting name makes activeProvider return the matching provider
    // instance.
    fixture.state->setProvider(u"openai"_s);
    EXPECT_EQ(fixture.state->activeProvider(), std::static_pointer_cast<AIProvider>(fixture.state->openAIProvider()));

    // The replaced source records which provider the state holds as active when the run asks, then
    // still answers with the fake one.
    fixture.runner.setProviderSource([&] {
        used = fixture.state->activeProvider();
        return std::static_pointer_cast<AIProvider>(fixture.provider);
    });
    captureAndSetUp(ClipboardContentType::text, u"abc"_s);
    // The switch comes after the context setup and before the run, so the recorded provider shows
    // the choice is read at run time.
    fixture.state->setProvider(u"gemini"_s);
    model->performAction(ActionType::predefined(QuickAction::summarize));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(used, std::static_pointer_cast<AIProvider>(fixture.state->geminiProvider()));
}

TEST_F(QuickActionsModelTest, CustomPromptsAreTrimmedUniqueAndStoredAtOnce)
{
    LogCapture log;
    // Each step adds one input and lists the stored prompts after it. Inputs are trimmed, and
    // blank inputs and exact duplicates are dropped. Comparison is case-sensitive, so three of the
    // six inputs are added.
    const QList<std::pair<QString, QStringList>> steps{
        {u"  Explain \n"_s, {u"Explain"_s}},
        {u"Explain"_s, {u"Explain"_s}},               // repeated
        {u"\t Explain  "_s, {u"Explain"_s}},          // repeated once trimmed
        {u"   \n "_s, {u"Explain"_s}},                // blank
        {u"explain"_s, {u"Explain"_s, u"explain"_s}}, // exact text decides
        {u"Two\nlines"_s, {u"Explain"_s, u"explain"_s, u"Two\nlines"_s}},
    };
    for (const auto &[input, expected] : steps) {
        model->showAddPromptAlert();
        EXPECT_TRUE(model->showingAddPromptAlert());
        EXPECT_EQ(model->newPromptText(), u""_s);
        model->setNewPromptText(input);
        model->addCustomPrompt();
        EXPECT_EQ(model->newPromptText(), u""_s);
        EXPECT_EQ(model->customPrompts(), expected) << input.toStdString();
        // A fresh AppSettings read from the file shows each add was written immediately.
        EXPECT_EQ(fixture.reopenSettings()->customQuickActions(), expected) << input.toStdString();
    }
    EXPECT_EQ(log.lines().filter(u"Added custom prompt: "_s).size(), 3);
    EXPECT_TRUE(log.contains(u"Added custom prompt: Explain"_s));

    // Indices 0 and 2 remove the first and third prompts. 7 is past the end and removes nothing,
    // which leaves the middle prompt.
    model->deleteCustomPrompts({0, 2, 7});
    EXPECT_EQ(model->customPrompts(), QStringList{u"explain"_s});
    EXPECT_EQ(fixture.reopenSettings()->customQuickActions(), QStringList{u"explain"_s});
    EXPECT_TRUE(log.contains(u"Deleted custom prompts at indices: [0, 2, 7]"_s));
    model->deleteCustomPrompts({0});
    EXPECT_TRUE(fixture.reopenSettings()->customQuickActions().isEmpty());
}

// A prompt longer than the bound, or one more than the panel holds, is refused with an error that names the
// bound; the stored list stays as it was.
TEST_F(QuickActionsModelTest, CustomPromptsPastTheirBoundsAreRefusedWithAnError)
{
    // One character over the limit; the message gives both the limit and the actual length.
    model->setNewPromptText(QString(Limits::customPromptCharacters + 1, u'p'));
    model->addCustomPrompt();
    EXPECT_TRUE(model->customPrompts().isEmpty());
    ASSERT_TRUE(model->processingError().has_value());
    EXPECT_EQ(*model->processingError(), u"A custom prompt holds at most 10000 characters; this one has 10001."_s);

    QStringList full;
    for (int i = 0; i < Limits::maxCustomPrompts; ++i)
        full << u"prompt %1"_s.arg(i);
    // The list is filled to the limit through the settings directly, and the model reads it from
    // there.
    fixture.settings->setCustomQuickActions(full);
    model->setNewPromptText(u"one more"_s);
    model->addCustomPrompt();
    EXPECT_EQ(model->customPrompts(), full);
    EXPECT_EQ(fixture.reopenSettings()->customQuickActions(), full);
    ASSERT_TRUE(model->processingError().has_value());
    EXPECT_EQ(*model->processingError(), u"The panel holds at most 100 custom prompts; delete one to add another."_s);
}
