#include "accessibilityhelper.h"

#include "desktop/platform.h"
#include "desktop/workspace.h"
#include "foundation/clock.h"
#include "foundation/graphemes.h"
#include "foundation/limits.h"
#include "foundation/log.h"

#include <QDeadlineTimer>
#include <QPointer>

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

const AccessibilityHelper::Timing AccessibilityHelper::normalTiming{200ms, 300ms, 10, 400ms};
const AccessibilityHelper::Timing AccessibilityHelper::spreadsheetTiming{300ms, 500ms, 15, 1000ms};

namespace {

QString boolText(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

QString seconds(std::chrono::milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000.0);
}

constexpr KeySender::Step chordSteps[] = {KeySender::Step::modifierDown, KeySender::Step::keyDown,
                                          KeySender::Step::keyUp, KeySender::Step::modifierUp};

// The user's saved content held on the clipboard object from the save until the copy or paste
// ends, the content put back: a quit meanwhile hands over the user's content, not the passing text
// of the copy or paste. An empty clipboard is not held: what the copy or paste leaves stays.
class UsersContentHold
{
public:
    UsersContentHold(const QPointer<AccessibilityHelper> &helper, Pasteboard &pasteboard,
                     const PasteboardContent &content)
        : m_helper(helper)
        , m_pasteboard(pasteboard)
    {
        if (!content.isEmpty())
            m_pasteboard.holdUsersContent(content);
    }
    ~UsersContentHold()
    {
        // The clipboard object lives as long as the helper's platform.
        if (m_helper)
            m_pasteboard.releaseUsersContent();
    }
    UsersContentHold(const UsersContentHold &) = delete;
    UsersContentHold &operator=(const UsersContentHold &) = delete;

private:
    QPointer<AccessibilityHelper> m_helper;
    Pasteboard &m_pasteboard;
};

} // namespace

// Marks the helper busy for the life of one operation, also when the operation ends early.
class AccessibilityHelper::BusyScope
{
public:
    explicit BusyScope(AccessibilityHelper *helper)
        : m_helper(helper)
    {
        m_helper->setBusy(true);
    }
    ~BusyScope()
    {
        if (m_helper)
            m_helper->setBusy(false);
    }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    QPointer<AccessibilityHelper> m_helper;
};

AccessibilityHelper::AccessibilityHelper(Platform &platform, QObject *parent)
    : QObject(parent)
    , m_platform(platform)
{}

void AccessibilityHelper::setBusy(bool busy)
{
    m_busy = busy;
    Q_EMIT busyChanged(busy);
}

bool AccessibilityHelper::checkAccessibilityPermissions()
{
    const bool trusted = m_platform.isAccessibilityTrusted();
    Log::print(u"Accessibility permissions enabled: "_s + boolText(trusted));
    return trusted;
}

QCoro::Task<> AccessibilityHelper::waitUntilIdle(std::optional<std::chrono::milliseconds> limit)
{
    QPointer<AccessibilityHelper> self(this);
    const QDeadlineTimer deadline = limit ? QDeadlineTimer(*limit) : QDeadlineTimer(QDeadlineTimer::Forever);
    while (self && m_busy) {
        if (deadline.hasExpired())
            co_return;
        // QCoro resumes from a queued connection; -1 waits without a time-out.
        const auto left = deadline.isForever()
            ? std::chrono::milliseconds(-1)
            : std::chrono::ceil<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
        co_await qCoro(this, &AccessibilityHelper::busyChanged, left);
    }
}

bool AccessibilityHelper::isSpreadsheetApp(const RunningApplication &application)
{
    static const QStringList words{u"excel"_s, u"numbers"_s, u"sheets"_s, u"libreoffice-calc"_s, u"gnumeric"_s};
    for (const QString &word : words) {
        if (application.bundleIdentifier.contains(word))
            return true;
    }
    const QString name = application.localizedName.toLower();
    for (const QString &word : words) {
        if (name.contains(word))
            return true;
    }
    return false;
}

QCoro::Task<bool> AccessibilityHelper::pause(std::chrono::milliseconds duration)
{
    QPointer<AccessibilityHelper> self(this);
    co_await m_platform.clock().sleep(duration);
    co_return !self.isNull();
}

QCoro::Task<bool> AccessibilityHelper::waitForModifierRelease()
{
    QPointer<AccessibilityHelper> self(this);
    KeySender &keys = m_platform.keySender();
    for (auto waited = 0ms; waited < modifierReleaseTimeout && keys.modifiersHeld();
         waited += modifierReleaseInterval) {
        co_await m_platform.clock().sleep(modifierReleaseInterval);
        if (!self)
            co_return false;
    }
    co_return true;
}

QCoro::Task<bool> AccessibilityHelper::sendChord(KeySender::Chord chord, bool withShift)
{
    KeySender &keys = m_platform.keySender();
    for (int i = 0; i < 4; ++i) {
        keys.send(chord, chordSteps[i], withShift);
        if (i < 3 && !co_await pause(chordGap))
            co_return false;
    }
    co_return true;
}

QCoro::Task<bool> AccessibilityHelper::waitForChange(qint64 since, std::chrono::milliseconds timeout)
{
    QPointer<AccessibilityHelper> self(this);
    co_await m_platform.pasteboard().waitForChange(since, timeout, m_platform.clock());
    co_return !self.isNull();
}

QCoro::Task<bool> AccessibilityHelper::restore(PasteboardContent saved)
{
    if (saved.isEmpty())
        co_return true;
    Pasteboard &pasteboard = m_platform.pasteboard();
    const qint64 before = pasteboard.changeCount();
    pasteboard.clear();
    if (!co_await waitForChange(before, clearDelay))
        co_return false;
    pasteboard.restore(saved);
    co_return true;
}

QCoro::Task<std::optional<QString>> AccessibilityHelper::copySelectedText(std::optional<PasteboardRead> alreadySaved)
{
    if (m_busy)
        co_return std::nullopt; // the running operation owns the clipboard until it restores it
    if (!checkAccessibilityPermissions()) {
        Log::print(u"Error: Accessibility permissions not granted"_s);
        co_return std::nullopt;
    }
    const std::optional<RunningApplication> front = m_platform.workspace().frontmostApplication();
    if (!front) {
        Log::print(u"Error: No frontmost application found"_s);
        co_return std::nullopt;
    }
    const bool spreadsheet = isSpreadsheetApp(*front);
    const Timing &timing = spreadsheet ? spreadsheetTiming : normalTiming;
    const QString name = nameOrUnknown(*front);
    Log::print(u"Starting copy operation in "_s + name + u"..."_s);
    Log::print(u"Is spreadsheet app: "_s + boolText(spreadsheet));
    const KeySender::ChordStyle chords = KeySender::chordStyle(*front);
    if (chords == KeySender::ChordStyle::none)
        co_return co_await readPrimarySelection(*front);

    BusyScope busy(this);
    QPointer<AccessibilityHelper> self(this);
    Pasteboard &pasteboard = m_platform.pasteboard();
    KeySender &keys = m_platform.keySender();
    Clock &clock = m_platform.clock();
    // Every format, so a copied image or rich text survives the copy. What cannot be saved whole
    // is never cleared: the capture then goes on with what the clipboard holds.
    // A read of the caller serves when the clipboard has not changed since it began.
    const bool current = alreadySaved && alreadySaved->changeCount == pasteboard.changeCount();
    PasteboardRead saved;
    if (current)
        saved = std::move(*alreadySaved);
    else
        saved = co_await pasteboard.save();
    if (!self)
        co_return std::nullopt;
    if (!saved.isComplete()) {
        Log::print(u"Clipboard content not saved ("_s + saved.problem() + u", limit "_s
                   + Limits::sizeText(Limits::clipboardSaveBytes) + u" in "_s + seconds(Limits::clipboardReadTimeout)
                   + u" s); the copy is skipped and the clipboard left as it is."_s);
        co_return std::nullopt;
    }
    const UsersContentHold hold(self, pasteboard, saved.content);
    const qint64 initialCount = pasteboard.changeCount();
    Log::print(u"Initial pasteboard change count: "_s + QString::number(initialCount));

    // An empty clipboard needs no clearing: nothing would change to wait for.
    if (!saved.content.isEmpty()) {
        pasteboard.clear();
        if (!co_await waitForChange(initialCount, clearDelay))
            co_return std::nullopt;
    }

    if (!keys.isAvailable()) {
        Log::print(u"Error creating CGEventSource for simulating copy."_s);
        co_await restore(saved.content);
        co_return std::nullopt;
    }
    const bool withShift = chords == KeySender::ChordStyle::controlShift;
    Log::print(u"Sending copy key events to "_s + name + u"..."_s);
    if (!co_await waitForModifierRelease())
        co_return std::nullopt;
    // The clipboard is known to be empty at this count; a later one is read.
    qint64 seen = pasteboard.changeCount();
    if (!co_await sendChord(KeySender::Chord::copy, withShift))
        co_return std::nullopt;
    const auto chordSent = clock.elapsed();
    if (!co_await waitForChange(seen, timing.waitAfterKeys))
        co_return std::nullopt;
    Log::print(u"Waiting for pasteboard update..."_s);

    std::optional<QString> result;
    for (int attempt = 1; attempt <= timing.pollingAttempts; ++attempt) {
        const qint64 count = pasteboard.changeCount();
        Log::print(u"Attempt "_s + QString::number(attempt) + u": Change count "_s + QString::number(count));
        if (count != seen) {
            seen = count;
            Q_EMIT copyAnswered();
            if (!self)
                co_return std::nullopt;
            const PasteboardRead copied = co_await pasteboard.readText();
            if (!self)
                co_return std::nullopt;
            const std::optional<QString> text = copied.content.text();
            if (copied.isComplete() && text && !text->isEmpty()) {
                Log::print(u"Successfully copied text of length: "_s + QString::number(graphemePrefix(*text).count));
                result = *text;
                break;
            }
            if (copied.status == PasteboardReadStatus::tooLarge) {
                Log::print(u"Error: The selected text is larger than the "_s
                           + Limits::sizeText(Limits::capturedTextBytes) + u" limit for captured text."_s);
                break;
            }
        }
        // No text within the answer time: nothing is selected, and the remaining attempts are not run.
        if (clock.elapsed() - chordSent >= timing.answerTimeout)
            break;
        const auto answerLeft = timing.answerTimeout - (clock.elapsed() - chordSent);
        if (!co_await waitForChange(seen, std::clamp(answerLeft, 0ms, timing.keyDelay)))
            co_return std::nullopt;
    }

    Q_EMIT copyAnswered();
    if (!self || !co_await restore(saved.content))
        co_return std::nullopt;
    co_return result;
}

QCoro::Task<std::optional<QString>> AccessibilityHelper::readPrimarySelection(RunningApplication application)
{
    const QString name = nameOrUnknown(application);
    Log::print(name + u" has no copy chord: reading its PRIMARY selection."_s);
    QPointer<AccessibilityHelper> self(this);
    const PasteboardRead read = co_await m_platform.workspace().readSelection(
        application, {true, Limits::capturedTextBytes, Limits::clipboardReadTimeout});
    if (!self)
        co_return std::nullopt;
    if (read.status == PasteboardReadStatus::tooLarge) {
        Log::print(u"Error: The selected text is larger than the "_s + Limits::sizeText(Limits::capturedTextBytes)
                   + u" limit for captured text."_s);
        co_return std::nullopt;
    }
    if (!read.isComplete()) {
        Log::print(u"Error: The PRIMARY selection of "_s + name + u" could not be read ("_s + read.problem() + u")."_s);
        co_return std::nullopt;
    }
    const std::optional<QString> text = read.content.text();
    if (!text || text->isEmpty()) {
        Log::print(u"Error: "_s + name + u" holds no selection."_s);
        co_return std::nullopt;
    }
    Log::print(u"Successfully copied text of length: "_s + QString::number(graphemePrefix(*text).count));
    co_return *text;
}

QCoro::Task<AccessibilityHelper::PasteResult> AccessibilityHelper::pasteText(QString text,
                                                                             std::optional<RunningApplication> target)
{
    if (m_busy) {
        // The running operation owns the clipboard until it restores it.
        Log::print(u"Error: Another copy or paste is running; the text was not pasted."_s);
        co_return PasteResult::busy;
    }
    if (!checkAccessibilityPermissions()) {
        Log::print(u"Error: Accessibility permissions not granted"_s);
        co_return PasteResult::notPermitted;
    }
    if (!target) {
        Log::print(u"Error: No target application found"_s);
        co_return PasteResult::noTarget;
    }
    const bool spreadsheet = isSpreadsheetApp(*target);
    const Timing &timing = spreadsheet ? spreadsheetTiming : normalTiming;
    Log::print(u"Starting paste operation in "_s + nameOrUnknown(*target) + u"..."_s);
    const KeySender::ChordStyle chords = KeySender::chordStyle(*target);
    if (chords == KeySender::ChordStyle::none) {
        // Its Ctrl+V is no paste (and in a terminal the keys go to the running program).
        Log::print(u"Error: "_s + nameOrUnknown(*target) + u" has no paste chord; the text was not pasted."_s);
        co_return PasteResult::noPasteChord;
    }

    BusyScope busy(this);
    QPointer<AccessibilityHelper> self(this);
    Pasteboard &pasteboard = m_platform.pasteboard();
    Workspace &workspace = m_platform.workspace();
    KeySender &keys = m_platform.keySender();
    const PasteboardRead savedRead = co_await pasteboard.save();
    if (!self)
        co_return PasteResult::interrupted;
    if (!savedRead.isComplete()) {
        // Replacing it would lose the user's clipboard for good.
        Log::print(u"Error: Clipboard content could not be saved ("_s + savedRead.problem() + u", limit "_s
                   + Limits::sizeText(Limits::clipboardSaveBytes) + u" in "_s + seconds(Limits::clipboardReadTimeout)
                   + u" s); the text was not pasted."_s);
        co_return PasteResult::clipboardNotSaved;
    }
    const PasteboardContent saved = savedRead.content;
    const UsersContentHold hold(self, pasteboard, saved);

    // Puts the user's clipboard back (step shared by the failures after the text was placed).
    auto restoreSaved = [this, saved]() -> QCoro::Task<bool> {
        if (saved.isEmpty())
            co_return true;
        if (!co_await restore(saved))
            co_return false;
        Log::print(u"Restored original clipboard content"_s);
        co_return true;
    };

    const qint64 beforeClear = pasteboard.changeCount();
    pasteboard.clear();
    if (!co_await waitForChange(beforeClear, clearDelay))
        co_return PasteResult::interrupted;
    pasteboard.setText(text);
    const PasteboardRead placedRead = co_await pasteboard.readText();
    if (!self)
        co_return PasteResult::interrupted;
    const std::optional<QString> placed = placedRead.content.text();
    if (!placed || *placed != text) {
        Log::print(u"Error: Failed to place new text on clipboard"_s);
        co_await restoreSaved();
        co_return PasteResult::notPlaced;
    }

    // The target is the window the text came from, not any window of its application.
    if (!workspace.isActive(*target)) {
        workspace.activate(*target);
        if (!co_await pause(activationDelay))
            co_return PasteResult::interrupted;
        // A busy window manager may take longer; past that the keys would go to another window.
        for (auto waited = 0ms; waited < activationTimeout && !workspace.isActive(*target);
             waited += activationCheckInterval) {
            if (!co_await pause(activationCheckInterval))
                co_return PasteResult::interrupted;
        }
        if (!workspace.isActive(*target)) {
            Log::print(u"Error: The target window did not come to the front; the text was not pasted."_s);
            co_await restoreSaved();
            co_return PasteResult::targetNotActive;
        }
    }

    if (!keys.isAvailable()) {
        Log::print(u"Error: Failed to create CGEventSource for simulating paste."_s);
        co_await restoreSaved();
        co_return PasteResult::noKeys;
    }
    Log::print(u"Sending paste key events..."_s);
    if (!co_await waitForModifierRelease())
        co_return PasteResult::interrupted;
    if (!co_await sendChord(KeySender::Chord::paste, chords == KeySender::ChordStyle::controlShift))
        co_return PasteResult::interrupted;
    Log::print(u"Waiting "_s + seconds(timing.waitAfterKeys) + u" seconds for paste operation to complete..."_s);
    // Ends once the target has taken the text; the duration is the upper bound.
    const bool taken = co_await pasteboard.waitForTextTaken(target->window, timing.waitAfterKeys, m_platform.clock());
    if (!self)
        co_return PasteResult::interrupted;
    if (taken && !co_await pause(pasteSettle))
        co_return PasteResult::interrupted;

    if (!co_await restoreSaved())
        co_return PasteResult::interrupted;
    Log::print(u"Paste operation completed"_s);
    co_return PasteResult::pasted;
}
