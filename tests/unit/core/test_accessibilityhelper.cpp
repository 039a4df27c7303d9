/*
 * Tests AccessibilityHelper's copySelectedText and pasteText against a FakePlatform whose
 * workspace, pasteboard, key sender and clock are all scripted. Key events are recorded rather
 * than sent, and onSend hooks play the front application's part: putting text on the pasteboard
 * when the copy key comes up, or marking pasted text as taken. The fake clock moves only through
 * the helper's own waits, so tests compare clock->now against exact sums of chordGap, answer
 * times, activation pauses and pasteSettle. Captured log lines are compared in order, and
 * pasteboard content and change counts show whether the user's content was restored or never
 * touched.
 */
#include "core/accessibilityhelper.h"
#include "fakeplatform.h"
#include "foundation/limits.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Chord = KeySender::Chord;
using Step = KeySender::Step;

namespace {

// The fixture applications: an editor with the normal copy and paste chords, a spreadsheet, a
// terminal whose copy chord adds Shift, and one application with neither chord.
const RunningApplication mousepad{4242, 0x1400003, u"org.xfce.mousepad"_s, u"Mousepad"_s};
const RunningApplication calc{4343, 0x1600003, u"libreoffice-calc"_s, u"libreoffice-calc"_s};
const RunningApplication terminal{4444, 0x1800003, u"xfce4-terminal"_s, u"Xfce4-terminal"_s};
const RunningApplication xTerm{4545, 0x1a00003, u"XTerm"_s, u"XTerm"_s};

using PasteResult = AccessibilityHelper::PasteResult;

// Adapts a value-returning paste task to the Task<> that runToEnd drives, storing the outcome
// through `result`.
QCoro::Task<> keepResult(QCoro::Task<PasteResult> paste, PasteResult *result)
{
    *result = co_await std::move(paste);
}

// Runs a paste to its end; how it ended.
PasteResult runPaste(QCoro::Task<PasteResult> paste)
{
    // This default is reported unless the wrapped task stores its own outcome.
    PasteResult result = PasteResult::interrupted;
    runToEnd(keepResult(std::move(paste), &result));
    return result;
}

// Holds two formats, so that the restore checks compare every format and not only the text.
const PasteboardContent imageAndText{
    {{u"image/png"_s, QByteArray("\x89PNG\r\n\x1a\nIMAGE", 13)}, {u"text/plain"_s, "earlier text"}}};

class CopyTest : public ::testing::Test
{
protected:
    // Every copy test starts with the editor in front. `fake` is declared before `helper` because
    // the helper is built on fake.platform.
    CopyTest() { fake.workspace->frontmost = mousepad; }

    // The front application answers the n-th copy chord (counted from 1) with `text`.
    void answerChord(int n, const QString &text)
    {
        // `seen` lives in the closure and counts only copy key-ups, so answerChord(2, ...) answers
        // the second chord only. Setting onSend again starts the count over.
        fake.keys->onSend = [this, n, text, seen = 0](const FakeKeySender::Event &event) mutable {
            if (event.chord == Chord::copy && event.step == Step::keyUp && ++seen == n)
                fake.pasteboard->put(textContent(text));
        };
    }

    // Runs the copy to its end; nullopt means nothing was copied.
    std::optional<QString> copy() { return runToEnd(helper.copySelectedText()); }

    FakePlatform fake;
    AccessibilityHelper helper{*fake.platform};
    LogCapture log;
};

} // namespace

// Worked trace: the change count is 1 after the put, 2 after the clear and 3 after the application
// answers, hence "Change count 3". The length 14 is that of "selected words".
TEST_F(CopyTest, FirstAttemptAfterTheClearTakesTheCopyAndRestoresEveryFormat)
{
    fake.pasteboard->put(imageAndText);
    answerChord(1, u"selected words"_s);
    EXPECT_EQ(copy(), u"selected words"_s);
    // The image the user had copied survives, with its text.
    EXPECT_EQ(fake.pasteboard->content(), imageAndText);
    const QStringList expected{
        u"Accessibility permissions enabled: true"_s,
        u"Starting copy operation in Mousepad..."_s,
        u"Is spreadsheet app: false"_s,
        u"Initial pasteboard change count: 1"_s,
        u"Sending copy key events to Mousepad..."_s,
        u"Waiting for pasteboard update..."_s,
        u"Attempt 1: Change count 3"_s,
        u"Successfully copied text of length: 14"_s,
    };
    EXPECT_EQ(log.lines(), expected);
    // No fixed pause: the waits end at the changes; only the gaps between the chord's key events.
    EXPECT_EQ(fake.clock->now, 3 * AccessibilityHelper::chordGap);
    ASSERT_EQ(fake.keys->events.size(), 4);
    // The editor's chord is modifier down, key down, key up, modifier up, with no Shift.
    const Step order[] = {Step::modifierDown, Step::keyDown, Step::keyUp, Step::modifierUp};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fake.keys->events[i].step, order[i]);
        EXPECT_FALSE(fake.keys->events[i].withShift);
    }
}

// The pasteboard was empty beforehand, so there is nothing to restore and the copied text stays.
TEST_F(CopyTest, WithoutSavedContentTheCopiedTextStays)
{
    answerChord(1, u"copied"_s);
    EXPECT_EQ(copy(), u"copied"_s);
    EXPECT_EQ(fake.pasteboard->text(), u"copied"_s);
    EXPECT_EQ(fake.clock->now, 3 * AccessibilityHelper::chordGap);
}

// The length counts user-perceived characters. The input is four code points forming two visible
// characters, so the length is 2.
TEST_F(CopyTest, CharacterCountCountsWhatTheUserSeesAsOne)
{
    answerChord(1, u"e\u0301\U0001F44D\U0001F3FD"_s); // é as two code points, thumbs up with skin tone
    EXPECT_TRUE(copy());
    EXPECT_TRUE(log.contains(u"Successfully copied text of length: 2"_s));
}

TEST_F(CopyTest, WithoutATextTheCopyGivesUpAfterOneAnswerTime)
{
    // An application that copies an empty text, or does not answer at all (nothing selected): the
    // copy gives up after the answer time, with the chord sent once; a second chord would meet the
    // keys the user types by then.
    struct Case
    {
        RunningApplication app;
        bool copiesEmptyText;
        std::chrono::milliseconds answer;
    };
    // The editor's answer time is 400 ms and the spreadsheet's is 1000 ms. The third case never
    // answers at all and still takes one answer time.
    const Case cases[] = {{mousepad, true, 400ms}, {calc, true, 1000ms}, {mousepad, false, 400ms}};
    for (const Case &c : cases) {
        FakePlatform fresh;
        fresh.workspace->frontmost = c.app;
        if (c.copiesEmptyText) {
            // Every key-up puts an empty text, so the pasteboard changes but no text comes back.
            fresh.keys->onSend = [&fresh](const FakeKeySender::Event &event) {
                if (event.step == Step::keyUp)
                    fresh.pasteboard->put(textContent(QString()));
            };
        }
        fresh.pasteboard->put(textContent(u"before"_s));
        AccessibilityHelper freshHelper(*fresh.platform);
        LogCapture caseLog;
        EXPECT_EQ(runToEnd(freshHelper.copySelectedText()), std::nullopt);
        const QStringList lines = caseLog.lines();
        EXPECT_EQ(fresh.keys->events.size(), 4) << lines.join(u'\n').toStdString();
        // One chord (four events) plus one answer time, with no retry. The pasteboard is back to
        // "before".
        EXPECT_EQ(fresh.clock->now, c.answer + 3 * AccessibilityHelper::chordGap) << c.app.localizedName.toStdString();
        EXPECT_EQ(fresh.pasteboard->text(), u"before"_s);
    }
}

TEST_F(CopyTest, NoSecondChordIsSent)
{
    // An application that would answer only a second chord gets none: the copy ends after one
    // answer time with nothing, and the clipboard is back as it was.
    fake.pasteboard->put(textContent(u"before"_s));
    answerChord(2, u"late"_s);
    EXPECT_EQ(copy(), std::nullopt);
    EXPECT_EQ(fake.keys->events.size(), 4);
    // The editor uses normalTiming, so the total is its answer timeout plus the chord's three
    // gaps.
    EXPECT_EQ(fake.clock->now, AccessibilityHelper::normalTiming.answerTimeout + 3 * AccessibilityHelper::chordGap);
    EXPECT_EQ(fake.pasteboard->text(), u"before"_s);
}

// A success is announced at least once. After onSend is cleared nothing answers, and the give-up
// is announced exactly once.
TEST_F(CopyTest, TheAnswerIsAnnouncedOnceTheClipboardChangesOrTheCopyGivesUp)
{
    QSignalSpy answered(&helper, &AccessibilityHelper::copyAnswered);
    answerChord(1, u"words"_s);
    EXPECT_EQ(copy(), u"words"_s);
    EXPECT_GE(answered.count(), 1);
    answered.clear();
    fake.keys->onSend = {};
    EXPECT_EQ(copy(), std::nullopt);
    EXPECT_EQ(answered.count(), 1);
}

// Each read failure stops the copy before the clear: change count 1, no keys sent, content intact,
// and a last log line that names the limit. The helper is not left busy.
TEST_F(CopyTest, ClipboardThatCannotBeSavedWholeIsLeftAlone)
{
    for (const PasteboardReadStatus status :
         {PasteboardReadStatus::tooLarge, PasteboardReadStatus::timedOut, PasteboardReadStatus::failed}) {
        FakePlatform fresh;
        fresh.workspace->frontmost = mousepad;
        fresh.pasteboard->put(imageAndText);
        fresh.pasteboard->failReads = status;
        AccessibilityHelper freshHelper(*fresh.platform);
        LogCapture caseLog;
        EXPECT_EQ(runToEnd(freshHelper.copySelectedText()), std::nullopt);
        EXPECT_TRUE(fresh.keys->events.isEmpty());
        EXPECT_EQ(fresh.pasteboard->changeCount(), 1); // never cleared
        EXPECT_EQ(fresh.pasteboard->content(), imageAndText);
        ASSERT_FALSE(caseLog.lines().isEmpty());
        EXPECT_TRUE(caseLog.lines().last().startsWith(u"Clipboard content not saved ("_s))
            << caseLog.lines().last().toStdString();
        EXPECT_TRUE(caseLog.lines().last().contains(u"64 MB"_s));
        EXPECT_FALSE(freshHelper.isBusy());
    }
}

// The caller's own read stands in for the helper's save. Only two reads happen: the test's save
// and the copy's read of the new text.
TEST_F(CopyTest, ACallersReadServesOnlyWhileTheClipboardIsUnchanged)
{
    fake.pasteboard->put(imageAndText);
    const PasteboardRead early = runToEnd(fake.pasteboard->save());
    ASSERT_EQ(fake.pasteboard->reads.size(), 1);
    answerChord(1, u"words"_s);
    EXPECT_EQ(runToEnd(helper.copySelectedText(early)), u"words"_s);
    // Only the copy's text read: the caller's read served as the save.
    EXPECT_EQ(fake.pasteboard->reads.size(), 2);
    EXPECT_EQ(fake.pasteboard->content(), imageAndText);

    // The user copies something else in between: that is what must come back.
    const PasteboardRead stale = runToEnd(fake.pasteboard->save());
    const PasteboardContent newer = textContent(u"copied since"_s);
    fake.pasteboard->put(newer);
    fake.keys->events.clear();
    answerChord(1, u"words"_s);
    EXPECT_EQ(runToEnd(helper.copySelectedText(stale)), u"words"_s);
    EXPECT_EQ(fake.pasteboard->content(), newer);
}

// A selection one byte over Limits::capturedTextBytes is refused and the earlier text is put back.
TEST_F(CopyTest, SelectionOverTheTextLimitIsNotTaken)
{
    fake.pasteboard->put(textContent(u"before"_s));
    fake.keys->onSend = [this](const FakeKeySender::Event &event) {
        if (event.step == Step::keyUp)
            fake.pasteboard->put(
                PasteboardContent{{{u"text/plain"_s, QByteArray(Limits::capturedTextBytes + 1, 'x')}}});
    };
    EXPECT_EQ(copy(), std::nullopt);
    EXPECT_TRUE(log.contains(u"Error: The selected text is larger than the 20 MB limit for captured text."_s));
    EXPECT_EQ(fake.pasteboard->text(), u"before"_s);
}

// The terminal's copy chord carries Shift from its first event.
TEST_F(CopyTest, TerminalGetsControlShiftC)
{
    fake.workspace->frontmost = terminal;
    answerChord(1, u"ls"_s);
    EXPECT_EQ(copy(), u"ls"_s);
    ASSERT_FALSE(fake.keys->events.isEmpty());
    EXPECT_TRUE(fake.keys->events.first().withShift);
}

// An application without a copy chord gets no keys: its selection is the PRIMARY selection, taken
// only when that application holds it; the clipboard is not touched.
TEST_F(CopyTest, WithoutACopyChordThePrimarySelectionIsReadAndNoKeySent)
{
    // An owner of nullopt means that no application holds the PRIMARY selection.
    struct Case
    {
        const char *name;
        std::optional<RunningApplication> owner;
        QString selection;
        std::optional<QString> copied;
        QString lastLine;
    };
    // Same identifier and name as xTerm but different first two fields, so it counts as another
    // owner and its selection is not taken.
    const RunningApplication otherXTerm{4646, 0x1c00003, u"XTerm"_s, u"XTerm"_s};
    const QList<Case> cases{
        {"held by it", xTerm, u"ls -l\n"_s, u"ls -l\n"_s, u"Successfully copied text of length: 6"_s},
        {"held by another terminal", otherXTerm, u"elsewhere"_s, std::nullopt, u"Error: XTerm holds no selection."_s},
        {"held by nobody", std::nullopt, QString(), std::nullopt, u"Error: XTerm holds no selection."_s},
        {"over the text limit", xTerm, QString(Limits::capturedTextBytes + 1, u'x'), std::nullopt,
         u"Error: The selected text is larger than the 20 MB limit for captured text."_s},
    };
    // Set once for all cases. After the loop, no keys have been sent and the pasteboard was never
    // changed.
    fake.workspace->frontmost = xTerm;
    fake.pasteboard->put(imageAndText);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture caseLog;
        fake.workspace->selectionOwner = c.owner;
        fake.workspace->selectionText = c.selection;
        EXPECT_EQ(copy(), c.copied);
        EXPECT_EQ(caseLog.lines(),
                  (QStringList{u"Accessibility permissions enabled: true"_s, u"Starting copy operation in XTerm..."_s,
                               u"Is spreadsheet app: false"_s,
                               u"XTerm has no copy chord: reading its PRIMARY selection."_s, c.lastLine}));
        // Each case reads the selection of the front application.
        EXPECT_EQ(fake.workspace->selectionReads.last(), xTerm);
    }
    EXPECT_TRUE(fake.keys->events.isEmpty());
    EXPECT_EQ(fake.pasteboard->changeCount(), 1);
    EXPECT_EQ(fake.pasteboard->content(), imageAndText);
}

TEST_F(CopyTest, ChordWaitsForReleasedModifiersButNotForever)
{
    answerChord(1, u"x"_s);
    // Modifiers count as held until 50 ms, so the chord starts at 50 ms and ends three gaps later.
    fake.keys->heldWhile = [this] { return fake.clock->now < 50ms; }; // Shift let go after 50 ms
    EXPECT_EQ(copy(), u"x"_s);
    EXPECT_EQ(fake.clock->now, 50ms + 3 * AccessibilityHelper::chordGap);

    FakePlatform stuck;
    stuck.workspace->frontmost = mousepad;
    // Modifiers never come up. The chord goes out after modifierReleaseTimeout, then the editor's
    // 400 ms answer time runs out.
    stuck.keys->heldWhile = [] { return true; };
    AccessibilityHelper stuckHelper(*stuck.platform);
    EXPECT_EQ(runToEnd(stuckHelper.copySelectedText()), std::nullopt);
    // Sent anyway after the release time-out; nothing selected, so one answer time.
    EXPECT_EQ(stuck.clock->now,
              AccessibilityHelper::modifierReleaseTimeout + 400ms + 3 * AccessibilityHelper::chordGap);
}

TEST_F(CopyTest, FailuresBeforeTheClearLeaveTheClipboardAlone)
{
    fake.pasteboard->put(imageAndText);
    // With no front application, the copy stops before the pasteboard is cleared.
    fake.workspace->frontmost.reset();
    EXPECT_EQ(copy(), std::nullopt);
    EXPECT_TRUE(log.contains(u"Error: No frontmost application found"_s));

    fake.workspace->frontmost = mousepad;
    // Without permission the copy also stops early: the change count stays 1 and no keys are sent.
    fake.trusted = false;
    EXPECT_EQ(copy(), std::nullopt);
    EXPECT_TRUE(log.contains(u"Accessibility permissions enabled: false"_s));
    EXPECT_TRUE(log.contains(u"Error: Accessibility permissions not granted"_s));
    EXPECT_EQ(fake.pasteboard->changeCount(), 1);
    EXPECT_TRUE(fake.keys->events.isEmpty());
}

TEST_F(CopyTest, NoKeySynthesisRestoresTheClipboard)
{
    fake.pasteboard->put(imageAndText);
    // Without key synthesis no chord goes out, and the saved content is put back.
    fake.keys->available = false;
    EXPECT_EQ(copy(), std::nullopt);
    EXPECT_TRUE(log.contains(u"Error creating CGEventSource for simulating copy."_s));
    EXPECT_EQ(fake.pasteboard->content(), imageAndText);
    EXPECT_TRUE(fake.keys->events.isEmpty());
}

TEST_F(CopyTest, OneOperationAtATime)
{
    // The clock of the first copy starts a second one while the first waits.
    std::optional<std::optional<QString>> second;
    // The hook fires while the first copy waits on the clock. `second` is set before the nested
    // copy runs, so its own clock advances do not start a third copy. The nested copy gets nullopt
    // while the first is running.
    fake.clock->onAdvance = [&](std::chrono::milliseconds) {
        if (!second) {
            second.emplace(std::nullopt);
            *second = runToEnd(helper.copySelectedText());
        }
    };
    answerChord(1, u"first"_s);
    EXPECT_EQ(copy(), u"first"_s);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, std::nullopt);
    EXPECT_FALSE(helper.isBusy());
}

namespace {

class PasteTest : public ::testing::Test
{
protected:
    // `target` is the application the paste should reach; nullopt means that none was found.
    PasteResult paste(const QString &text, std::optional<RunningApplication> target)
    {
        return runPaste(helper.pasteText(text, std::move(target)));
    }
    FakePlatform fake;
    AccessibilityHelper helper{*fake.platform};
    LogCapture log;
};

} // namespace

// The target is already in front, so no activation happens. The hook records the clipboard text at
// the paste key-down, then marks it taken, which ends the wait.
TEST_F(PasteTest, ActiveTargetGetsThePasteWithoutActivation)
{
    fake.workspace->frontmost = mousepad;
    fake.pasteboard->put(imageAndText);
    QStringList onClipboardAtPaste;
    fake.keys->onSend = [this, &onClipboardAtPaste](const FakeKeySender::Event &event) {
        if (event.chord == Chord::paste && event.step == Step::keyDown) {
            onClipboardAtPaste.append(fake.pasteboard->text().value_or(u"<none>"_s));
            fake.pasteboard->textTaken = true; // the editor reads the clipboard
        }
    };
    paste(u"rewritten"_s, mousepad);
    EXPECT_EQ(onClipboardAtPaste, QStringList{u"rewritten"_s});
    EXPECT_TRUE(fake.workspace->activations.isEmpty());
    EXPECT_EQ(fake.pasteboard->content(), imageAndText);
    // The wait ends once the editor took the text, plus the settle time for its other requests.
    EXPECT_EQ(fake.clock->now, 3 * AccessibilityHelper::chordGap + AccessibilityHelper::pasteSettle);
    const QStringList expected{
        u"Accessibility permissions enabled: true"_s,
        u"Starting paste operation in Mousepad..."_s,
        u"Sending paste key events..."_s,
        u"Waiting 0.3 seconds for paste operation to complete..."_s,
        u"Restored original clipboard content"_s,
        u"Paste operation completed"_s,
    };
    EXPECT_EQ(log.lines(), expected);
}

// Whoever needs the clipboard waits for the helper: at once when it is idle, until the running
// paste has put the user's content back, or, with a limit, no longer than that while it runs on.
TEST_F(PasteTest, WaitingUntilIdleEndsWithTheOperationOrAtItsLimit)
{
    const RunningApplication editor{4242, 0x1400003, u"org.xfce.mousepad"_s, u"Mousepad"_s};
    fake.workspace->frontmost = editor;
    fake.pasteboard->put(imageAndText);
    // An idle helper ends the wait at once.
    runToEnd(helper.waitUntilIdle());

    std::optional<QCoro::Task<>> untilIdle;
    bool busyAtTheLimit = false;
    bool idleWaitEndedEarly = true;
    // Runs during the paste's first key event only. An unbounded wait is started, and a wait
    // bounded at 20 ms is run to its end: the helper is still busy then and the unbounded wait is
    // not ready. Once the paste is finished, the unbounded wait ends with the user's content back.
    fake.keys->onSend = [&](const FakeKeySender::Event &) {
        if (untilIdle)
            return;
        untilIdle.emplace(helper.waitUntilIdle());
        runToEnd(helper.waitUntilIdle(20ms));
        busyAtTheLimit = helper.isBusy();
        idleWaitEndedEarly = untilIdle->isReady();
    };
    EXPECT_EQ(paste(u"rewritten"_s, editor), PasteResult::pasted);
    ASSERT_TRUE(untilIdle);
    EXPECT_TRUE(busyAtTheLimit);
    EXPECT_FALSE(idleWaitEndedEarly);
    runToEnd(std::move(*untilIdle));
    EXPECT_FALSE(helper.isBusy());
    EXPECT_EQ(fake.pasteboard->content(), imageAndText);
}

TEST_F(PasteTest, InactiveTargetIsActivatedFirst)
{
    struct Case
    {
        RunningApplication target;
        std::chrono::milliseconds total;
        QString waitLine;
    };
    // Each total is the 300 ms activation pause, the chord, and a paste wait that runs in full
    // because nothing is taken: 0.3 s for the editor, 0.5 s for the spreadsheet.
    const Case cases[] = {
        // Nobody takes the text here: the whole wait runs, as its upper bound.
        {mousepad, 300ms + 30ms + 300ms, u"Waiting 0.3 seconds for paste operation to complete..."_s},
        {calc, 300ms + 30ms + 500ms, u"Waiting 0.5 seconds for paste operation to complete..."_s},
    };
    for (const Case &c : cases) {
        FakePlatform fresh;
        // Another application is in front, so the target has to be activated before any key is
        // sent.
        fresh.workspace->frontmost = RunningApplication{99, 0x99, u"org.other"_s, u"Other"_s};
        fresh.pasteboard->put(textContent(u"mine"_s));
        std::chrono::milliseconds firstKeyAt{-1};
        fresh.keys->onSend = [&](const FakeKeySender::Event &) {
            if (firstKeyAt < 0ms)
                firstKeyAt = fresh.clock->now;
        };
        AccessibilityHelper freshHelper(*fresh.platform);
        LogCapture caseLog;
        EXPECT_EQ(runPaste(freshHelper.pasteText(u"new"_s, c.target)), PasteResult::pasted);
        ASSERT_EQ(fresh.workspace->activations.size(), 1);
        EXPECT_EQ(fresh.workspace->activations.first(), c.target);
        EXPECT_EQ(firstKeyAt, 300ms); // the activation pause
        EXPECT_EQ(fresh.clock->now, c.total);
        EXPECT_TRUE(caseLog.contains(c.waitLine));
        EXPECT_EQ(fresh.pasteboard->text(), u"mine"_s);
    }
}

// Nothing was on the pasteboard, so the pasted text stays and no restore is logged.
TEST_F(PasteTest, WithoutSavedContentThePastedTextStays)
{
    fake.workspace->frontmost = mousepad;
    paste(u"kept"_s, mousepad);
    EXPECT_EQ(fake.pasteboard->text(), u"kept"_s);
    EXPECT_FALSE(log.contains(u"Restored original clipboard content"_s));
    EXPECT_EQ(log.lines().last(), u"Paste operation completed"_s);
}

TEST_F(PasteTest, NoTargetLeavesTheClipboardAsItWas)
{
    // A nullopt target ends the paste before the pasteboard is touched.
    fake.pasteboard->put(imageAndText);
    paste(u"x"_s, std::nullopt);
    EXPECT_EQ(log.lines().last(), u"Error: No target application found"_s);
    EXPECT_EQ(fake.pasteboard->changeCount(), 1);
    EXPECT_TRUE(fake.keys->events.isEmpty());
}

TEST_F(PasteTest, FailedClipboardWriteRestoresAndSendsNothing)
{
    fake.pasteboard->put(imageAndText);
    // The write of the new text fails. The content is restored, and neither an activation nor a
    // key follows.
    fake.pasteboard->dropOwnText = true;
    paste(u"x"_s, mousepad);
    EXPECT_TRUE(log.contains(u"Error: Failed to place new text on clipboard"_s));
    EXPECT_EQ(fake.pasteboard->content(), imageAndText);
    EXPECT_TRUE(fake.keys->events.isEmpty());
    EXPECT_TRUE(fake.workspace->activations.isEmpty());
}

TEST_F(PasteTest, ClipboardThatCannotBeSavedWholeIsNotReplaced)
{
    fake.workspace->frontmost = mousepad;
    fake.pasteboard->put(imageAndText);
    // The save fails, so the pasteboard is never replaced: change count 1 and no keys.
    fake.pasteboard->failReads = PasteboardReadStatus::timedOut;
    paste(u"x"_s, mousepad);
    EXPECT_TRUE(log.lines().last().startsWith(u"Error: Clipboard content could not be saved ("_s))
        << log.lines().last().toStdString();
    EXPECT_EQ(fake.pasteboard->changeCount(), 1);
    EXPECT_TRUE(fake.keys->events.isEmpty());
}

TEST_F(PasteTest, NoKeySynthesisRestores)
{
    fake.workspace->frontmost = mousepad;
    fake.pasteboard->put(imageAndText);
    // No key synthesis: the error is logged, the completion line is not, and the content is
    // restored.
    fake.keys->available = false;
    paste(u"x"_s, mousepad);
    EXPECT_TRUE(log.contains(u"Error: Failed to create CGEventSource for simulating paste."_s));
    EXPECT_FALSE(log.contains(u"Paste operation completed"_s));
    EXPECT_EQ(fake.pasteboard->content(), imageAndText);
}

TEST_F(PasteTest, NothingIsPastedIntoAnApplicationWithoutAPasteChord)
{
    fake.workspace->frontmost = xTerm;
    fake.pasteboard->put(imageAndText);
    // No paste chord means nothing is sent and the pasteboard stays as it was.
    EXPECT_EQ(paste(u"x"_s, xTerm), PasteResult::noPasteChord);
    EXPECT_EQ(log.lines().last(), u"Error: XTerm has no paste chord; the text was not pasted."_s);
    EXPECT_TRUE(fake.keys->events.isEmpty());
    EXPECT_EQ(fake.pasteboard->changeCount(), 1);
}

// The target is a window: with another window of the same process in front, that window is
// activated, and when it does not come to the front nothing is pasted.
TEST_F(PasteTest, TheTargetIsItsWindowNotItsProcess)
{
    // Shares the target's first field, identifier and name, and differs only in the second field.
    const RunningApplication secondWindow{mousepad.pid, 0x1400099, mousepad.bundleIdentifier, mousepad.localizedName};
    for (const bool comesToFront : {true, false}) {
        SCOPED_TRACE(comesToFront ? "window comes to the front" : "window stays behind");
        FakePlatform fresh;
        fresh.workspace->frontmost = secondWindow;
        fresh.pasteboard->put(imageAndText);
        // In the stay-behind case, activation puts secondWindow back in front, so the front check
        // fails.
        if (!comesToFront)
            fresh.workspace->onActivate = [&](const RunningApplication &) {
                fresh.workspace->frontmost = secondWindow;
            };
        QList<RunningApplication> frontAtPaste;
        // Records what is in front at each key-down. It stays empty when no chord is sent.
        fresh.keys->onSend = [&](const FakeKeySender::Event &event) {
            if (event.step == Step::keyDown)
                frontAtPaste.append(*fresh.workspace->frontmost);
        };
        AccessibilityHelper freshHelper(*fresh.platform);
        LogCapture caseLog;
        const PasteResult result = runPaste(freshHelper.pasteText(u"new"_s, mousepad));
        EXPECT_EQ(fresh.workspace->activations, QList<RunningApplication>{mousepad});
        if (comesToFront) {
            EXPECT_EQ(result, PasteResult::pasted);
            EXPECT_EQ(frontAtPaste, QList<RunningApplication>{mousepad});
        } else {
            EXPECT_EQ(result, PasteResult::targetNotActive);
            EXPECT_TRUE(frontAtPaste.isEmpty());
            EXPECT_TRUE(
                caseLog.contains(u"Error: The target window did not come to the front; the text was not pasted."_s));
        }
        EXPECT_EQ(fresh.pasteboard->content(), imageAndText);
    }
}

// While a copy or paste has its own text (or nothing) on the clipboard, the user's saved content is
// held for a quit to hand over; once the content is back nothing is held, so a later quit hands
// over what the clipboard holds then. An empty clipboard is never held: what the copy or paste
// leaves there stays.
TEST(UsersContentHoldTest, HeldFromTheSaveUntilTheContentIsBack)
{
    struct Case
    {
        const char *name;
        bool paste;
        PasteboardContent users;
    };
    const Case cases[] = {
        {"copy", false, imageAndText},
        {"paste", true, imageAndText},
        {"copy of an empty clipboard", false, {}},
        {"paste over an empty clipboard", true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform fake;
        fake.workspace->frontmost = mousepad;
        // The empty cases put nothing, so the pasteboard starts empty.
        if (!c.users.isEmpty())
            fake.pasteboard->put(c.users);
        std::optional<std::optional<PasteboardContent>> heldAtChord;
        std::optional<QString> onClipboardAtChord;
        // At the key-down of either chord, records what the pasteboard holds for the user and what
        // text is on it. Then the copy is answered with text, or the pasted text is marked taken.
        fake.keys->onSend = [&](const FakeKeySender::Event &event) {
            if (event.step != Step::keyDown)
                return;
            heldAtChord = fake.pasteboard->usersContent();
            onClipboardAtChord = fake.pasteboard->text();
            if (event.chord == Chord::copy)
                fake.pasteboard->put(textContent(u"selected words"_s));
            else
                fake.pasteboard->textTaken = true;
        };
        AccessibilityHelper helper(*fake.platform);
        if (c.paste) {
            EXPECT_EQ(runPaste(helper.pasteText(u"rewritten"_s, mousepad)), PasteResult::pasted);
            EXPECT_EQ(onClipboardAtChord, u"rewritten"_s);
        } else {
            EXPECT_EQ(runToEnd(helper.copySelectedText()), u"selected words"_s);
            // The copy clears the pasteboard before its chord, so no text is on it at the
            // key-down.
            EXPECT_FALSE(onClipboardAtChord.has_value()) << "the copy cleared the clipboard first";
        }
        ASSERT_TRUE(heldAtChord.has_value()) << "no chord was sent";
        // An empty clipboard is never held; otherwise the held content equals what the user had.
        if (c.users.isEmpty())
            EXPECT_FALSE(heldAtChord->has_value());
        else
            EXPECT_EQ(*heldAtChord, std::optional<PasteboardContent>(c.users));
        // Once the operation has ended, nothing is held.
        EXPECT_FALSE(fake.pasteboard->usersContent().has_value());
    }
}

TEST(SpreadsheetRuleTest, MatchesByIdentifierThenByLowerCasedName)
{
    struct Case
    {
        QString id;
        QString name;
        bool spreadsheet;
    };
    // The identifier is matched as given and the name after lower-casing. A capitalized word in
    // the identifier alone does not match, an all-caps name does, and an empty identifier and name
    // match nothing.
    const Case cases[] = {
        {u"com.microsoft.Excel"_s, u"Microsoft Excel"_s, true}, // only the name, lower-cased, has "excel"
        {u"com.microsoft.Excel"_s, u"Spreadsheet"_s, false},
        {u"com.apple.iWork.Numbers"_s, u"Numbers"_s, true},
        {u"app.numbers.tool"_s, u"Anything"_s, true},
        {u"com.google.Sheets"_s, u""_s, false},
        {u""_s, u"Google SHEETS"_s, true},
        {u"libreoffice-calc"_s, u"libreoffice-calc"_s, true},
        {u"org.gnome.Gnumeric"_s, u"Gnumeric"_s, true},
        {u"libreoffice-writer"_s, u"libreoffice-writer"_s, false},
        {u""_s, u""_s, false},
        {u"org.xfce.mousepad"_s, u"Mousepad"_s, false},
    };
    for (const Case &c : cases) {
        const RunningApplication app{1, 1, c.id, c.name};
        EXPECT_EQ(AccessibilityHelper::isSpreadsheetApp(app), c.spreadsheet)
            << c.id.toStdString() << " / " << c.name.toStdString();
    }
}
