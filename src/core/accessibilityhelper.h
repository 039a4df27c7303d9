#pragma once

#include "desktop/keysender.h"
#include "desktop/pasteboard.h"
#include "desktop/runningapplication.h"

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class Platform;

// The simulated copy and paste: takes the frontmost application's selected text by a synthesized
// Ctrl+C and puts a text into an application by a synthesized Ctrl+V, saving the clipboard's
// whole content before and putting it back afterwards. Every wait keeps the event loop running
// (on X11 the clipboard is served from it); one operation runs at a time.
class AccessibilityHelper final : public QObject
{
    Q_OBJECT
public:
    // The waits of one timing set; spreadsheets need the slower one. Every wait for the clipboard
    // ends at the change it waits for; the durations are upper bounds.
    struct Timing
    {
        std::chrono::milliseconds keyDelay;      // longest wait between two clipboard checks of the copy
        std::chrono::milliseconds waitAfterKeys; // longest wait after the chord for the clipboard to change
        int pollingAttempts;                     // clipboard checks of the copy
        // How long the application has to answer a copy chord with a text: past it the copy gives up
        // (nothing selected). The chord is sent once: by then the user may be typing, and a second
        // Ctrl would turn their keys into the application's shortcuts.
        std::chrono::milliseconds answerTimeout;
    };
    static const Timing normalTiming;
    static const Timing spreadsheetTiming;
    // Longest wait for the change of a clearing of the clipboard.
    static constexpr std::chrono::milliseconds clearDelay{100};
    // Between the key events of a chord: enough for XTEST's events to arrive as separate strokes.
    static constexpr std::chrono::milliseconds chordGap{10};
    // After a paste target took our text: other formats it may ask for right after.
    static constexpr std::chrono::milliseconds pasteSettle{20};
    // After activating the paste target, for the window manager to hand it the focus.
    static constexpr std::chrono::milliseconds activationDelay{300};
    // Longest further wait for the paste target's window to become the active one, and how often
    // it looks; the keys are sent only to that window.
    static constexpr std::chrono::milliseconds activationTimeout{2000};
    static constexpr std::chrono::milliseconds activationCheckInterval{20};
    // How long a chord waits for the user to let go of the modifier keys of the tap, and how often
    // it looks; a Shift still held would turn Ctrl+C into Ctrl+Shift+C.
    static constexpr std::chrono::milliseconds modifierReleaseTimeout{500};
    static constexpr std::chrono::milliseconds modifierReleaseInterval{10};

    // How a paste ended; anything but `pasted` left the text unpasted.
    enum class PasteResult {
        pasted,
        busy,              // another copy or paste owned the clipboard
        notPermitted,      // no key watching and synthesis
        noTarget,          // no application to paste into
        noPasteChord,      // the target takes no paste chord (see KeySender::chordStyle)
        clipboardNotSaved, // the clipboard could not be saved whole, so it was not replaced
        notPlaced,         // the text did not stick on the clipboard
        targetNotActive,   // the target's window did not come to the front
        noKeys,            // no key can be synthesized
        interrupted,       // the helper went away meanwhile
    };

    explicit AccessibilityHelper(Platform &platform, QObject *parent = nullptr);

    // Whether this process may watch and synthesize keys; prints the answer.
    bool checkAccessibilityPermissions();
    // The frontmost application's selected text, or nothing. Leaves the clipboard alone (and gives
    // nothing) when its content cannot be saved whole. Ends at the copy's clipboard change; with
    // nothing selected after one answer time. `alreadySaved` is the clipboard's whole content when
    // the caller has just read it: it serves as the save while the clipboard has not changed since.
    QCoro::Task<std::optional<QString>> copySelectedText(std::optional<PasteboardRead> alreadySaved = std::nullopt);
    // Pastes `text` into the window of `target`; ends when the target has taken the text. Nothing is
    // pasted when the clipboard's content cannot be saved whole, when that window does not come to
    // the front, or into an application without a paste chord.
    QCoro::Task<PasteResult> pasteText(QString text, std::optional<RunningApplication> target);
    // True while a copy or paste runs; callers start no new capture meanwhile.
    bool isBusy() const { return m_busy; }
    // Ends once no copy or paste runs (at once when none does), at the latest after `limit` when one
    // is given. Resumed from the event loop: the operation that ended has unwound, and the
    // clipboard holds the user's content again.
    QCoro::Task<> waitUntilIdle(std::optional<std::chrono::milliseconds> limit = std::nullopt);

    static bool isSpreadsheetApp(const RunningApplication &application);

Q_SIGNALS:
    void busyChanged(bool busy);
    // The application answered the copy chord (the clipboard changed), or the copy stopped waiting
    // for an answer: keys typed from now on no longer meet the chord. Emitted at least once per copy
    // that sent a chord.
    void copyAnswered();

private:
    class BusyScope;
    // The selection of an application without a copy chord, from the PRIMARY selection; no keys.
    QCoro::Task<std::optional<QString>> readPrimarySelection(RunningApplication application);
    QCoro::Task<bool> pause(std::chrono::milliseconds duration);
    QCoro::Task<bool> waitForModifierRelease();
    QCoro::Task<bool> sendChord(KeySender::Chord chord, bool withShift);
    QCoro::Task<bool> waitForChange(qint64 since, std::chrono::milliseconds timeout);
    QCoro::Task<bool> restore(PasteboardContent saved);
    void setBusy(bool busy);

    Platform &m_platform;
    bool m_busy = false;
};
