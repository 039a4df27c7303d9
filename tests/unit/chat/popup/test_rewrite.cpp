// The rewrite in place: target choice, prompt, and the three ways a result comes back.
#include "popuptestsupport.h"

#include "chat/popupchatentry.h"
#include "core/prompts.h"
#include "core/requestrunner.h"
#include "foundation/graphemes.h"
#include "testsupport.h"

using namespace std::chrono_literals;

namespace {
const RunningApplication editor = PopupDesktop::app(u"Mousepad"_s, 100);
const RunningApplication browser = PopupDesktop::app(u"Firefox"_s, 200);
const RunningApplication calc = PopupDesktop::app(u"LibreOffice-Calc"_s, 300);
} // namespace

// Each test starts in rewrite mode with "teh quick brown fox" as the fake desktop's selection,
// which is the text the simulated copy captures; that is why the logs report a copied length of
// 19.
class RewriteTest : public PopupModelTest
{
protected:
    RewriteTest()
    {
        model.setSelectedMode(InteractionMode::rewrite);
        desktop.selection = u"teh quick brown fox"_s;
    }
    // Opens the popup over `target`, then brings the popup itself to the front.
    void showOver(const RunningApplication &target)
    {
        // The target must be frontmost when setupTargetTracking runs so it is the application
        // remembered; only then is the popup brought to the front, as when it opens over another
        // window.
        desktop.setFrontmost(target);
        model.setupTargetTracking();
        desktop.setFrontmost(PopupDesktop::self());
        // Steps from the setup are dropped so that each test's step list starts with what its own
        // send does.
        desktop.steps.clear();
    }
};

// A plain rewrite activates the remembered target, copies, pastes the reply over the selection,
// waits, and reactivates the popup, in exactly that order.
TEST_F(RewriteTest, PastesTheReplyOverTheSelectionAndComesBack)
{
    showOver(editor);
    // The selected image must travel with the rewrite request, which is checked below through the
    // image count the provider received.
    state.setSelectedImages({encodedImage(Qt::red)});
    provider->script.append(AIResponse{u"The quick brown fox"_s, {}});
    LogCapture log;
    send(u"Fix the spelling"_s);

    EXPECT_EQ(desktop.steps,
              (QStringList{u"activate Mousepad"_s, u"wait 300"_s, u"copy"_s, u"paste The quick brown fox"_s,
                           u"wait 500"_s, u"activate own"_s}));
    ASSERT_EQ(provider->calls.size(), 1);
    // The four newlines are the two "\n\n" separators with no table rule between them; compare the
    // prompt built with the rule in TableRule.
    EXPECT_EQ(provider->calls[0].userPrompt,
              u"Follow instructions of the user (return only the rewritten text, no disclaimers).\n\n\n\n"
              u"Instructions: Fix the spelling\n\nOriginal Text:\nteh quick brown fox"_s);
    EXPECT_EQ(provider->calls[0].systemPrompt, std::nullopt);
    EXPECT_EQ(provider->calls[0].images.size(), 1);
    // On success the instructions are cleared and nothing is added to the chat, because the result
    // went into the other application.
    EXPECT_TRUE(model.userInput().isEmpty());
    EXPECT_TRUE(model.chatMessages().isEmpty());
    // The shared state now remembers the editor as the previous application, so a later popup can
    // fall back to it.
    EXPECT_EQ(state.previousApplication(), editor);
    // The popup's lines around those of the simulated copy and paste.
    EXPECT_EQ(log.lines(),
              (QStringList{
                  u"Target app for text operation: Mousepad (org.example.mousepad)"_s, u"Is spreadsheet app: false"_s,
                  u"Accessibility permissions enabled: true"_s, u"Starting copy operation in Mousepad..."_s,
                  u"Is spreadsheet app: false"_s, u"Initial pasteboard change count: 0"_s,
                  u"Sending copy key events to Mousepad..."_s, u"Waiting for pasteboard update..."_s,
                  u"Attempt 1: Change count 1"_s, u"Successfully copied text of length: 19"_s,
                  u"Successfully captured text of length: 19"_s, u"Captured text preview: teh quick brown fox..."_s,
                  u"Accessibility permissions enabled: true"_s, u"Starting paste operation in Mousepad..."_s,
                  u"Sending paste key events..."_s, u"Waiting 0.3 seconds for paste operation to complete..."_s,
                  u"Restored original clipboard content"_s, u"Paste operation completed"_s}));
}

// Which application receives the rewrite depends on what was remembered when tracking started,
// what is in front at send time, and whether the remembered one is still running.
TEST_F(RewriteTest, TargetChoice)
{
    struct Case
    {
        const char *name;
        // The application in front when setupTargetTracking runs; nullopt means nothing was in
        // front.
        std::optional<RunningApplication> remembered;
        std::optional<RunningApplication> frontmost;
        // When true, the remembered application quits after tracking starts and before the send.
        bool rememberedQuit;
        // Name of the application expected to be activated first; nullopt means the rewrite must
        // not start.
        std::optional<QString> activated;
    };
    // The last case shows that a remembered application is not used when nothing at all is in
    // front at send time.
    const QList<Case> cases{
        {"another application in front wins", editor, browser, false, u"Firefox"_s},
        {"popup in front uses the remembered one", editor, PopupDesktop::self(), false, u"Mousepad"_s},
        {"remembered one has quit", editor, PopupDesktop::self(), true, std::nullopt},
        {"nothing remembered", std::nullopt, PopupDesktop::self(), false, std::nullopt},
        {"no application in front at all", editor, std::nullopt, false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own popup over the shared state and platform, so one case's popup
        // does not carry its target into the next.
        PopupModel fresh(state, platform);
        fresh.setSelectedMode(InteractionMode::rewrite);
        desktop.setFrontmost(c.remembered);
        // Quits recorded by an earlier case are cleared, otherwise the remembered application
        // could still count as terminated.
        desktop.fake.workspace->terminated.clear();
        // The context of an earlier case is not kept: each popup opens from what is in front.
        state.setPreviousApplication(std::nullopt);
        fresh.setupTargetTracking();
        if (c.rememberedQuit)
            desktop.quit(*c.remembered);
        desktop.setFrontmost(c.frontmost);
        desktop.steps.clear();
        LogCapture log;
        fresh.setUserInput(u"shorter"_s);
        fresh.sendMessage();
        // timeLimitScale stretches the wait on slow machines; the request must finish in every
        // case, including those that never start a copy.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !fresh.isProcessing(); }, 5000 * timeLimitScale));
        if (c.activated) {
            // The paste, which outlives this popup, is over.
            EXPECT_TRUE(QTest::qWaitFor([&] { return desktop.steps.endsWith(u"activate own"_s); }, 5000));
            // Guards the index below, so a failed wait is reported as a failure rather than a
            // crash.
            ASSERT_FALSE(desktop.steps.isEmpty());
            EXPECT_EQ(desktop.steps[0], u"activate "_s + *c.activated);
            // The popup's own target and the shared previous application both take the name of the
            // application that was activated.
            EXPECT_EQ(fresh.targetApplication()->localizedName, *c.activated);
            EXPECT_EQ(state.previousApplication()->localizedName, *c.activated);
        } else {
            // A refused rewrite touches nothing on the desktop, writes one log line, and keeps the
            // typed instructions so they can be sent again.
            EXPECT_TRUE(desktop.steps.isEmpty());
            EXPECT_EQ(log.lines(), QStringList{u"Please select text in another application first"_s});
            EXPECT_EQ(fresh.userInput(), u"shorter"_s);
        }
    }
}

// Text counts as tabular when it has tabs or comma-separated lines, or whenever the target is a
// spreadsheet, and tabular text adds a table rule to the prompt.
TEST_F(RewriteTest, TableRule)
{
    struct Case
    {
        QString text;
        bool spreadsheet;
        bool tabular;
    };
    // "a, b, c" shows that commas on a single line are not enough, and "line one\nline two" shows
    // that several lines without separators are not enough either.
    const QList<Case> cases{
        {u"a\tb"_s, false, true},
        {u"a,b\nc,d"_s, false, true},
        {u"plain words"_s, true, true},
        {u"a, b, c"_s, false, false},
        {u"line one\nline two"_s, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Prompts::isTabular(c.text, c.spreadsheet), c.tabular);
    }
    // The rule's exact wording is pinned to a fixed text file, so any change to it shows up here.
    EXPECT_EQ(Prompts::tableStructureInstruction(),
              testFileText(u"unit/chat/fixedtexts/table-structure-instruction.txt"_s));
    // With the table flag set, the rule sits between the header line and the instructions, each
    // with its own "\n\n" separator.
    EXPECT_EQ(Prompts::rewritePrompt(u"I"_s, u"T"_s, true),
              u"Follow instructions of the user (return only the rewritten text, no disclaimers).\n\n"_s
                  + Prompts::tableStructureInstruction() + u"\n\nInstructions: I\n\nOriginal Text:\nT"_s);

    // A spreadsheet gets the rule for any text, and a pause before the paste.
    showOver(calc);
    // "12" is neither tabbed nor comma-separated, so the rule can only come from the target being
    // a spreadsheet.
    desktop.selection = u"12"_s;
    provider->script.append(AIResponse{u"13"_s, {}});
    LogCapture log;
    send(u"add one"_s);
    EXPECT_TRUE(provider->calls[0].userPrompt.contains(Prompts::tableStructureInstruction()));
    EXPECT_TRUE(log.contains(u"Is spreadsheet app: true"_s));
    // The spreadsheet path adds a 200 ms wait between the copy and the paste; the other steps
    // match the plain rewrite.
    EXPECT_EQ(desktop.steps,
              (QStringList{u"activate LibreOffice-Calc"_s, u"wait 300"_s, u"copy"_s, u"wait 200"_s, u"paste 13"_s,
                           u"wait 500"_s, u"activate own"_s}));
}

TEST_F(RewriteTest, PreviewLine)
{
    // The preview always ends in "...", even when nothing was cut.
    EXPECT_EQ(RequestRunner::preview(u"abc"_s, 50), u"abc..."_s);
    const QString long60 = QString(60, u'x');
    // Sixty characters with a limit of 50 keep the first 50, then "...".
    EXPECT_EQ(RequestRunner::preview(long60, 50), QString(50, u'x') + u"..."_s);
    // Characters outside the basic plane count once and are never cut in half.
    const QString emoji = u"\U0001F600"_s.repeated(60);
    EXPECT_EQ(RequestRunner::preview(emoji, 50), u"\U0001F600"_s.repeated(50) + u"..."_s);
    // The grapheme count for the 60 emoji is 60, not the 120 code units of the string.
    EXPECT_EQ(graphemePrefix(emoji).count, 60);
}

TEST_F(RewriteTest, NothingCapturedKeepsTheInstructionsAndSaysSo)
{
    showOver(editor);
    // An empty selection means the copy yields no text, so nothing is sent to the provider.
    desktop.selection = u""_s;
    LogCapture log;
    send(u"shorter"_s);
    EXPECT_TRUE(provider->calls.isEmpty());
    // The instructions stay in the input box and the reason is shown as a system message in the
    // chat.
    EXPECT_EQ(model.userInput(), u"shorter"_s);
    EXPECT_TRUE(log.contains(u"No text available from the external app's selection."_s));
    EXPECT_EQ(messages(), QStringList{u"System: No text available from the external app's selection."_s});
    EXPECT_EQ(desktop.steps.last(), u"activate own"_s) << "the focus comes back to the popup";

    // Another copy or paste holds the clipboard when the rewrite's copy starts.
    desktop.selection = u"teh fox"_s;
    desktop.steps.clear();
    // A 100 ms read delay keeps the other copy holding the clipboard long enough for the rewrite's
    // own copy to find it busy.
    desktop.fake.pasteboard->readDelay = 100ms;
    std::optional<QCoro::Task<std::optional<QString>>> other;
    // The hook fires when the rewrite activates its target and starts exactly one competing copy;
    // the guard stops a second activation from starting another.
    desktop.fake.workspace->onActivate = [&](const RunningApplication &) {
        if (!other)
            other.emplace(desktop.helper.copySelectedText());
    };
    send(u"shorter"_s);
    // The hook is removed before the rest of the run, so later activations do not start more
    // copies.
    desktop.fake.workspace->onActivate = {};
    ASSERT_TRUE(other);
    // The competing copy still completes with the selection, so the rewrite's refusal did not
    // spoil it.
    EXPECT_EQ(runToEnd(std::move(*other)), u"teh fox"_s);
    EXPECT_TRUE(provider->calls.isEmpty());
    EXPECT_EQ(messages().last(),
              u"System: Another copy or paste was running, so no text was taken from Mousepad; try again."_s);
}

// A result that cannot be pasted is never dropped: it goes on the clipboard (unless the
// clipboard could not be saved), the popup shows it as a reply with the reason below, and the
// popup comes back to the front.
TEST_F(RewriteTest, ResultsThatCannotBePastedAreShownAndKept)
{
    // Fields run pid, window, identifier, name, as the copy of the editor below shows; per the
    // expected log line, this application has no paste chord.
    const RunningApplication xterm{500, 0x5000003, u"XTerm"_s, u"XTerm"_s};
    const QByteArray clipboardBefore = "the user's clipboard";
    // Declared outside the table so the "another copy running" lambda can fill it in by reference
    // and the loop can finish it.
    std::optional<QCoro::Task<std::optional<QString>>> otherCopy;
    struct Case
    {
        const char *name;
        RunningApplication target;
        // Installed as the provider's beforeReply, so it runs after the request is sent and before
        // the reply arrives.
        std::function<void()> duringRequest;
        QString logLine;
        QString shownLine;
        // Whether the result must end up on the clipboard; when false, the user's original
        // clipboard must be left in place.
        bool onClipboard;
    };
    const QList<Case> cases{
        {"target quit", editor, [this] { desktop.quit(editor); },
         u"Target application was closed. Copying result to clipboard instead."_s,
         u"System: Mousepad was closed, so the result is on the clipboard."_s, true},
        {"target window closed", editor, [this] { desktop.fake.workspace->closedWindows.append(editor); },
         u"Target window was closed. Copying result to clipboard instead."_s,
         u"System: The Mousepad window was closed, so the result is on the clipboard."_s, true},
        {"target window does not come back", editor,
         [this] {
             // With the popup in front and activations refused, reactivating the target can never
             // bring it back.
             desktop.setFrontmost(PopupDesktop::self());
             desktop.fake.workspace->refuseActivations = true;
         },
         u"Error: The target window did not come to the front; the text was not pasted."_s,
         u"System: The Mousepad window did not come to the front, so the result was not pasted; it is on the "
         u"clipboard."_s,
         true},
        {"no paste chord", xterm, [] {}, u"Error: XTerm has no paste chord; the text was not pasted."_s,
         u"System: Text cannot be pasted into XTerm, so the result is on the clipboard."_s, true},
        {"clipboard not saved whole", editor,
         [this] { desktop.fake.pasteboard->failReads = PasteboardReadStatus::timedOut; },
         u"Error: Clipboard content could not be saved (its owner did not answer in time, limit 64 MB in 3 s); the "
         u"text was not pasted."_s,
         u"System: The clipboard could not be saved whole, so the result was not pasted and the clipboard is "
         u"unchanged; the result is in the reply above."_s,
         false},
        // A capture for another window is still saving the clipboard when the result comes: the
        // result goes on the clipboard once that capture has put the user's clipboard back.
        {"another copy running", editor,
         [this, &otherCopy] {
             // A 50 ms read delay keeps this copy saving the clipboard when the result arrives, so
             // the result has to wait for the user's clipboard to be put back.
             desktop.fake.pasteboard->readDelay = 50ms;
             otherCopy.emplace(desktop.helper.copySelectedText());
         },
         u"Error: Another copy or paste is running; the text was not pasted."_s,
         u"System: Another copy or paste was running, so the result was not pasted; it is on the clipboard."_s, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PopupModel popup(state, platform);
        popup.setSelectedMode(InteractionMode::rewrite);
        // Fakes changed by an earlier case are reset, so each case sees only its own failure.
        desktop.fake.workspace->terminated.clear();
        desktop.fake.workspace->closedWindows.clear();
        desktop.fake.workspace->refuseActivations = false;
        desktop.fake.pasteboard->failReads.reset();
        // Known content on the clipboard lets the final check tell the result apart from the
        // user's clipboard.
        desktop.fake.pasteboard->put(PasteboardContent{{{u"text/plain"_s, clipboardBefore}}});
        // The xterm's selection is its PRIMARY selection.
        desktop.fake.workspace->selectionOwner = xterm;
        // The same text as the fixture's selection, so the copy started during the request returns
        // "teh quick brown fox" whichever window it reads.
        desktop.fake.workspace->selectionText = u"teh quick brown fox"_s;
        desktop.setFrontmost(c.target);
        popup.setupTargetTracking();
        desktop.setFrontmost(PopupDesktop::self());
        desktop.steps.clear();
        provider->script.append(AIResponse{u"Rewritten"_s, {}});
        provider->beforeReply = c.duringRequest;
        LogCapture log;
        popup.setUserInput(u"shorter"_s);
        popup.sendMessage();
        // Two messages means the reply and the line giving the reason; on a timeout the captured
        // log is printed.
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup.chatMessages().size() == 2; }, 5000 * timeLimitScale))
            << log.lines().join(u'\n').toStdString();
        // Queued clipboard work, such as putting the result back after another capture finishes,
        // runs before the clipboard is checked.
        drainEvents();
        EXPECT_TRUE(log.contains(c.logLine)) << log.lines().join(u'\n').toStdString();
        EXPECT_EQ(popup.chatMessages()[0].message, u"Assistant: Rewritten"_s);
        EXPECT_EQ(popup.chatMessages()[1].message, c.shownLine);
        // No step mentions a paste, so no paste chord was ever sent.
        EXPECT_FALSE(desktop.steps.join(u'|').contains(u"paste"_s));
        EXPECT_EQ(desktop.steps.last(), u"activate own"_s);
        // Cleared so the check below can read the clipboard even in the case that made reads time
        // out.
        desktop.fake.pasteboard->failReads.reset();
        EXPECT_EQ(desktop.fake.pasteboard->text(), c.onClipboard ? u"Rewritten"_s : QString::fromUtf8(clipboardBefore));
        // The competing copy must still complete with its text and is then discarded so the next
        // case starts without it.
        if (otherCopy) {
            EXPECT_EQ(runToEnd(std::move(*otherCopy)), u"teh quick brown fox"_s);
            otherCopy.reset();
        }
        // Reset at the end because the "another copy running" case sets it from inside its
        // callback.
        desktop.fake.pasteboard->readDelay = 0ms;
    }
    provider->beforeReply = {};
}

// The user clicks into another window of the same application while the reply comes: the result
// still goes to the window the text came from.
TEST_F(RewriteTest, TheResultGoesToTheWindowItCameFrom)
{
    // Same process, identifier and name as the editor, but a different window id, so only the
    // window tells the two apart.
    const RunningApplication otherWindow{editor.pid, editor.window + 1, editor.bundleIdentifier, editor.localizedName};
    showOver(editor);
    provider->script.append(AIResponse{u"Rewritten"_s, {}});
    // The other window comes to the front while the reply is pending.
    provider->beforeReply = [&] { desktop.setFrontmost(otherWindow); };
    QList<RunningApplication> frontAtPaste;
    // The original handler is kept so the wrapper can forward each event to it and the test can
    // restore it at the end.
    const auto answer = desktop.fake.keys->onSend;
    desktop.fake.keys->onSend = [&](const FakeKeySender::Event &event) {
        // Records the front window at each paste key-down, so the list holds one entry per paste.
        if (event.chord == KeySender::Chord::paste && event.step == KeySender::Step::keyDown)
            frontAtPaste.append(*desktop.fake.workspace->frontmost);
        answer(event);
    };
    send(u"shorter"_s);
    EXPECT_TRUE(QTest::qWaitFor([&] { return desktop.steps.endsWith(u"activate own"_s); }, 5000 * timeLimitScale));
    // Exactly one paste happened, and it went to the window the text was copied from, not to the
    // one in front.
    EXPECT_EQ(frontAtPaste, QList<RunningApplication>{editor});
    EXPECT_TRUE(model.chatMessages().isEmpty());
    provider->beforeReply = {};
    desktop.fake.keys->onSend = answer;
}

TEST_F(RewriteTest, FailuresAreShownAndKeepTheInstructions)
{
    LogCapture log;
    // Nothing typed: the send stops with a log line and never enters processing.
    model.sendMessage(); // empty input
    EXPECT_EQ(log.lines(), QStringList{u"No rewrite instructions typed."_s});
    EXPECT_FALSE(model.isProcessing());

    showOver(editor);
    // A plain string in the script is an error reply rather than an answer.
    provider->script.append(u"Server returned error 500"_s);
    send(u"shorter"_s);
    EXPECT_TRUE(log.contains(u"Error rewriting: Server returned error 500"_s));
    EXPECT_EQ(messages(), QStringList{u"Error: Server returned error 500"_s});
    // After an error the instructions stay in the input box and no paste is attempted.
    EXPECT_EQ(model.userInput(), u"shorter"_s) << "the instructions can be sent again";
    EXPECT_FALSE(desktop.steps.join(u'|').contains(u"paste"_s));
}

TEST_F(RewriteTest, TargetQuitDuringTheRequestGetsTheClipboard)
{
    showOver(editor);
    provider->script.append(AIResponse{u"Rewritten"_s, {}});
    // The editor quits after the request is sent, so the result cannot be pasted into it.
    provider->beforeReply = [this] { desktop.quit(editor); };
    LogCapture log;
    send(u"shorter"_s);
    // After the copy, the clipboard is cleared and the result written to it, with no paste, before
    // the popup comes back.
    EXPECT_EQ(desktop.steps,
              (QStringList{u"activate Mousepad"_s, u"wait 300"_s, u"copy"_s, u"clear clipboard"_s,
                           u"clipboard Rewritten"_s, u"activate own"_s}));
    EXPECT_TRUE(log.contains(u"Target application was closed. Copying result to clipboard instead."_s));
    EXPECT_EQ(
        messages(),
        (QStringList{u"Assistant: Rewritten"_s, u"System: Mousepad was closed, so the result is on the clipboard."_s}));
}

TEST_F(RewriteTest, ImageEditPath)
{
    showOver(editor);
    // The held image is stored in chat mode; the mode is then switched back so the edit runs as a
    // rewrite.
    model.setSelectedMode(InteractionMode::chat);
    const QByteArray held = encodedImage(Qt::blue);
    holdGeneratedImage(held);
    model.setSelectedMode(InteractionMode::rewrite);
    // Chat messages counted before the edit, so the check below sees exactly one new message.
    const qsizetype before = model.chatMessages().size();

    // An edit without an image in the reply: the apology, and the popup back in front.
    provider->script.append(AIResponse{u"no picture"_s, {}});
    LogCapture log;
    // The request carries the image-edit prompt, the image-edit system instruction and the held
    // image, in place of the rewrite prompt.
    send(u"darken it"_s);
    ASSERT_EQ(provider->calls.size(), 1);
    EXPECT_EQ(provider->calls[0].userPrompt, Prompts::imageEditPrompt(u"darken it"_s));
    EXPECT_EQ(provider->calls[0].systemPrompt, Prompts::imageEditSystemInstruction());
    EXPECT_EQ(provider->calls[0].images, QList<QByteArray>{held});
    // A reply with no image adds only the apology, with no paste and the popup back in front.
    EXPECT_EQ(model.chatMessages().size(), before + 1);
    EXPECT_EQ(model.chatMessages().last().message, PopupTexts::imageEditApologyMessage());
    EXPECT_EQ(desktop.steps.last(), u"activate own"_s);
    EXPECT_FALSE(desktop.steps.join(u'|').contains(u"paste"_s));
    EXPECT_TRUE(log.contains(u"Image edit request detected in rewrite mode - including last generated image"_s));
    EXPECT_TRUE(log.contains(u"Rewrite: Image edit request acknowledged but no modified image was returned"_s));

    // A reply with an image and no text: a window, a placeholder text, no paste.
    const QByteArray fresh = encodedImage(Qt::yellow);
    // An image with empty text opens an image window, records the image as the last generated one,
    // and shows a fixed text in the chat.
    provider->script.append(AIResponse{QString(), {fresh}});
    desktop.steps.clear();
    send(u"darken it more"_s);
    ASSERT_EQ(desktop.windows.opened.size(), 1);
    EXPECT_EQ(desktop.windows.opened[0].windowTitle, u"AI Generated Image"_s);
    // The window is given the captured selection as its selected text.
    EXPECT_EQ(desktop.windows.opened[0].selectedText, u"teh quick brown fox"_s);
    EXPECT_EQ(model.chatMessages().last().message, u"Assistant: Image successfully generated"_s);
    EXPECT_EQ(model.chatMessages().last().images, QList<QByteArray>{fresh});
    EXPECT_EQ(model.lastGeneratedImage(), fresh);
    EXPECT_EQ(desktop.steps.last(), u"activate own"_s);
    EXPECT_FALSE(desktop.steps.join(u'|').contains(u"paste"_s));
    EXPECT_TRUE(log.contains(u"Rewrite: Creating response window with 1 images"_s));
}

// The popup closes while its request runs, or between the reply and its delivery: the popup is
// released at once, and what has a place to go without it still gets there.
TEST_F(RewriteTest, ARequestOutlivesItsPopup)
{
    // The popup is closed either from inside the provider's reply hook, or right after it stops
    // processing.
    enum class CloseAt { duringRequest, beforeDelivery };
    struct Case
    {
        const char *name;
        InteractionMode mode;
        // Either an AIResponse or a string, which is an error reply.
        FakeProvider::Reply reply;
        bool targetQuits;
        QString expectedStep; // empty: nothing reaches the desktop
    };
    const QByteArray picture = encodedImage(Qt::yellow);
    const QList<Case> cases{
        {"rewrite pastes", InteractionMode::rewrite, AIResponse{u"Rewritten"_s, {}}, false, u"paste Rewritten"_s},
        {"rewrite falls back to the clipboard", InteractionMode::rewrite, AIResponse{u"Rewritten"_s, {}}, true,
         u"clipboard Rewritten"_s},
        {"rewrite image opens its window", InteractionMode::rewrite, AIResponse{QString(), {picture}}, false,
         u"window AI Generated Image"_s},
        {"rewrite error is only printed", InteractionMode::rewrite, FakeProvider::Reply(u"boom"_s), false, QString()},
        {"chat image opens its window", InteractionMode::chat, AIResponse{u"look"_s, {picture}}, false,
         u"window AI Response with Images"_s},
        {"chat text is dropped", InteractionMode::chat, AIResponse{u"words"_s, {}}, false, QString()},
    };
    // Every case runs under both closing points.
    for (const CloseAt when : {CloseAt::duringRequest, CloseAt::beforeDelivery}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (when == CloseAt::duringRequest ? " / during" : " / before delivery"));
            desktop.steps.clear();
            desktop.windows.opened.clear();
            desktop.fake.workspace->terminated.clear();
            // Held in a unique_ptr so the hooks can destroy the popup mid-flight; the QPointer
            // becomes null once it is gone.
            auto popup = std::make_unique<PopupModel>(state, platform);
            QPointer<PopupModel> watch(popup.get());
            popup->setSelectedMode(c.mode);
            desktop.setFrontmost(editor);
            popup->setupTargetTracking();
            desktop.setFrontmost(PopupDesktop::self());
            provider->script.append(c.reply);
            bool replied = false;
            // Marks that the reply has come, may quit the target, and for the first closing point
            // destroys the popup before the reply is handled.
            provider->beforeReply = [&] {
                replied = true;
                if (c.targetQuits)
                    desktop.quit(editor);
                if (when == CloseAt::duringRequest)
                    popup.reset();
            };
            if (when == CloseAt::beforeDelivery) {
                // The reply has been handled; its delivery waits for the next turn.
                QObject::connect(popup.get(), &PopupModel::isProcessingChanged, popup.get(), [&] {
                    if (replied && popup && !popup->isProcessing())
                        popup.reset();
                });
            }
            LogCapture log;
            popup->setUserInput(u"make it shorter"_s);
            popup->sendMessage();
            // Both the reply and the popup's destruction must have happened before any delivery is
            // checked.
            ASSERT_TRUE(QTest::qWaitFor([&] { return replied && !watch; }, 5000)) << "the closed popup is released";
            if (c.expectedStep.isEmpty()) {
                // Whatever the reply scheduled runs before a step queued after it.
                bool drained = false;
                // A call queued on the platform runs only after everything queued before it, so
                // once it has run, any delivery the reply scheduled would already be visible.
                QMetaObject::invokeMethod(
                    &platform, [&] { drained = true; }, Qt::QueuedConnection);
                ASSERT_TRUE(QTest::qWaitFor([&] { return drained; }, 5000));
                // Error replies and chat text have nowhere to go without the popup: no paste, no
                // clipboard write, no window.
                EXPECT_FALSE(desktop.steps.join(u'|').contains(u"paste"_s));
                EXPECT_FALSE(desktop.steps.join(u'|').contains(u"clipboard"_s));
                EXPECT_TRUE(desktop.windows.opened.isEmpty());
            } else {
                // The expected step may arrive after the popup is gone, so it is awaited rather
                // than checked at once.
                EXPECT_TRUE(QTest::qWaitFor([&] { return desktop.steps.contains(c.expectedStep); }, 5000))
                    << desktop.steps.join(u" | "_s).toStdString();
            }
            // A rewrite error is still logged even when its popup is already gone.
            if (c.mode == InteractionMode::rewrite && std::holds_alternative<QString>(c.reply)) {
                EXPECT_TRUE(log.contains(u"Error rewriting: boom"_s));
            }
            provider->beforeReply = {};
        }
    }
}
