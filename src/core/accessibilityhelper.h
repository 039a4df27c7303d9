#pragma once

#include "platform/keysender.h"
#include "platform/pasteboard.h"
#include "platform/runningapplication.h"

#include <QCoro/QCoroTask>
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
    // The pauses of one timing set; spreadsheets need the slower one.
    struct Timing
    {
        std::chrono::milliseconds keyDelay;      // after each key event of a chord but the last
        std::chrono::milliseconds waitAfterKeys; // after the chord, before looking at the clipboard
        int pollingAttempts;                     // clipboard checks of the copy
        int resendAttempt;                       // the attempt that sends the chord once more
        std::chrono::milliseconds resendDelay;   // after each key event of the re-sent chord
    };
    static const Timing normalTiming;
    static const Timing spreadsheetTiming;
    // After each clearing of the clipboard.
    static constexpr std::chrono::milliseconds clearDelay{100};
    // After activating the paste target, for the window manager to hand it the focus.
    static constexpr std::chrono::milliseconds activationDelay{300};
    // How long a chord waits for the user to let go of the modifier keys of the tap, and how often
    // it looks; a Shift still held would turn Ctrl+C into Ctrl+Shift+C.
    static constexpr std::chrono::milliseconds modifierReleaseTimeout{500};
    static constexpr std::chrono::milliseconds modifierReleaseInterval{10};

    explicit AccessibilityHelper(Platform &platform, QObject *parent = nullptr);

    // Whether this process may watch and synthesize keys; prints the answer.
    bool checkAccessibilityPermissions();
    // The frontmost application's selected text, or nothing. Up to 4.3 s (7.7 s for a spreadsheet).
    QCoro::Task<std::optional<QString>> copySelectedText();
    // Pastes `text` into `target`. Up to 1.4 s (1.9 s for a spreadsheet).
    QCoro::Task<> pasteText(QString text, std::optional<RunningApplication> target);
    // True while a copy or paste runs; callers start no new capture meanwhile.
    bool isBusy() const { return m_busy; }

    static bool isSpreadsheetApp(const RunningApplication &application);

Q_SIGNALS:
    void busyChanged(bool busy);

private:
    class BusyScope;
    QCoro::Task<bool> pause(std::chrono::milliseconds duration);
    QCoro::Task<bool> waitForModifierRelease();
    QCoro::Task<bool> sendChord(KeySender::Chord chord, bool withShift, std::chrono::milliseconds delay,
                                bool pauseAfterLast);
    QCoro::Task<bool> restore(PasteboardContent saved);
    void setBusy(bool busy);

    Platform &m_platform;
    bool m_busy = false;
};
