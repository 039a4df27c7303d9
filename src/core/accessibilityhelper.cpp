#include "accessibilityhelper.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/workspace.h"

#include <QPointer>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

const AccessibilityHelper::Timing AccessibilityHelper::normalTiming{200ms, 300ms, 10, 6, 300ms};
const AccessibilityHelper::Timing AccessibilityHelper::spreadsheetTiming{300ms, 500ms, 15, 8, 400ms};

namespace {

QString boolText(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

QString nameOf(const RunningApplication &application)
{
    return application.localizedName.isEmpty() ? u"Unknown"_s : application.localizedName;
}

// Characters as the user counts them: a base letter with its combining marks, or an emoji
// sequence, is one.
qsizetype characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString seconds(std::chrono::milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000.0);
}

constexpr KeySender::Step kChordSteps[] = {KeySender::Step::modifierDown, KeySender::Step::keyDown,
                                           KeySender::Step::keyUp, KeySender::Step::modifierUp};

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
{
}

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
    for (auto waited = 0ms; waited < modifierReleaseTimeout && keys.modifiersHeld(); waited += modifierReleaseInterval) {
        co_await m_platform.clock().sleep(modifierReleaseInterval);
        if (!self)
            co_return false;
    }
    co_return true;
}

QCoro::Task<bool> AccessibilityHelper::sendChord(KeySender::Chord chord, bool withShift,
                                                 std::chrono::milliseconds delay, bool pauseAfterLast)
{
    KeySender &keys = m_platform.keySender();
    for (int i = 0; i < 4; ++i) {
        keys.send(chord, kChordSteps[i], withShift);
        if (i < 3 || pauseAfterLast) {
            if (!co_await pause(delay))
                co_return false;
        }
    }
    co_return true;
}

QCoro::Task<bool> AccessibilityHelper::restore(PasteboardContent saved)
{
    if (saved.isEmpty())
        co_return true;
    Pasteboard &pasteboard = m_platform.pasteboard();
    pasteboard.clear();
    if (!co_await pause(clearDelay))
        co_return false;
    pasteboard.restore(saved);
    co_return true;
}

QCoro::Task<std::optional<QString>> AccessibilityHelper::copySelectedText()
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
    const QString name = nameOf(*front);
    Log::print(u"Starting copy operation in "_s + name + u"..."_s);
    Log::print(u"Is spreadsheet app: "_s + boolText(spreadsheet));

    BusyScope busy(this);
    Pasteboard &pasteboard = m_platform.pasteboard();
    KeySender &keys = m_platform.keySender();
    // Every format, so a copied image or rich text survives the copy.
    const PasteboardContent saved = pasteboard.save();
    const qint64 initialCount = pasteboard.changeCount();
    Log::print(u"Initial pasteboard change count: "_s + QString::number(initialCount));

    pasteboard.clear();
    if (!co_await pause(clearDelay))
        co_return std::nullopt;

    if (!keys.isAvailable()) {
        Log::print(u"Error creating CGEventSource for simulating copy."_s);
        co_await restore(saved);
        co_return std::nullopt;
    }
    const bool withShift = KeySender::isTerminalEmulator(*front);
    Log::print(u"Sending copy key events to "_s + name + u"..."_s);
    if (!co_await waitForModifierRelease())
        co_return std::nullopt;
    if (!co_await sendChord(KeySender::Chord::copy, withShift, timing.keyDelay, false))
        co_return std::nullopt;
    if (!co_await pause(timing.waitAfterKeys))
        co_return std::nullopt;
    Log::print(u"Waiting for pasteboard update..."_s);

    std::optional<QString> result;
    for (int attempt = 1; attempt <= timing.pollingAttempts; ++attempt) {
        const qint64 count = pasteboard.changeCount();
        Log::print(u"Attempt "_s + QString::number(attempt) + u": Change count "_s + QString::number(count));
        if (count != initialCount) {
            const std::optional<QString> text = pasteboard.text();
            if (text && !text->isEmpty()) {
                Log::print(u"Successfully copied text of length: "_s + QString::number(characterCount(*text)));
                result = *text;
                break;
            }
        }
        if (attempt == timing.resendAttempt) {
            Log::print(u"Retrying copy operation..."_s);
            if (!co_await sendChord(KeySender::Chord::copy, withShift, timing.resendDelay, true))
                co_return std::nullopt;
        }
        if (!co_await pause(timing.keyDelay))
            co_return std::nullopt;
    }

    if (!co_await restore(saved))
        co_return std::nullopt;
    co_return result;
}

QCoro::Task<> AccessibilityHelper::pasteText(QString text, std::optional<RunningApplication> target)
{
    if (m_busy)
        co_return; // the running operation owns the clipboard until it restores it
    if (!checkAccessibilityPermissions()) {
        Log::print(u"Error: Accessibility permissions not granted"_s);
        co_return;
    }
    if (!target) {
        Log::print(u"Error: No target application found"_s);
        co_return;
    }
    const bool spreadsheet = isSpreadsheetApp(*target);
    const Timing &timing = spreadsheet ? spreadsheetTiming : normalTiming;
    Log::print(u"Starting paste operation in "_s + nameOf(*target) + u"..."_s);

    BusyScope busy(this);
    Pasteboard &pasteboard = m_platform.pasteboard();
    Workspace &workspace = m_platform.workspace();
    KeySender &keys = m_platform.keySender();
    const PasteboardContent saved = pasteboard.save();

    // Puts the user's clipboard back (step shared by the failures after the text was placed).
    auto restoreSaved = [this, saved]() -> QCoro::Task<bool> {
        if (saved.isEmpty())
            co_return true;
        if (!co_await restore(saved))
            co_return false;
        Log::print(u"Restored original clipboard content"_s);
        co_return true;
    };

    pasteboard.clear();
    if (!co_await pause(clearDelay))
        co_return;
    pasteboard.setText(text);
    const std::optional<QString> placed = pasteboard.text();
    if (!placed || *placed != text) {
        Log::print(u"Error: Failed to place new text on clipboard"_s);
        co_await restoreSaved();
        co_return;
    }

    if (!workspace.isActive(*target)) {
        workspace.activate(*target);
        if (!co_await pause(activationDelay))
            co_return;
    }

    if (!keys.isAvailable()) {
        Log::print(u"Error: Failed to create CGEventSource for simulating paste."_s);
        co_await restoreSaved();
        co_return;
    }
    Log::print(u"Sending paste key events..."_s);
    if (!co_await waitForModifierRelease())
        co_return;
    if (!co_await sendChord(KeySender::Chord::paste, KeySender::isTerminalEmulator(*target), timing.keyDelay, false))
        co_return;
    Log::print(u"Waiting "_s + seconds(timing.waitAfterKeys) + u" seconds for paste operation to complete..."_s);
    if (!co_await pause(timing.waitAfterKeys))
        co_return;

    if (!co_await restoreSaved())
        co_return;
    Log::print(u"Paste operation completed"_s);
}
