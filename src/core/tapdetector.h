#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

// Counts taps of the left Shift key: two taps whose presses lie less than `tapInterval` apart make
// a double tap once `tapInterval` has passed after the second press without a third; a third tap
// within the interval makes a triple tap as soon as it is known to be a tap. At most one time-out
// is pending at any moment.
//
// Whether a press is a tap is known only at its release (a chord such as Shift+O is none), so the
// key monitor announces the press (`handleShiftDown`) and then the tap with its press time or the
// cancellation. All comparisons go by press times; a time-out that falls due while the Shift key
// is held waits for that press to be settled: a tap within the interval replaces it, a cancelled
// press or a late tap lets it run first.
class TapDetector final : public QObject
{
    Q_OBJECT
public:
    // The tap window: the longest gap between two presses of one tap, and the wait of each time-out.
    // A gap of exactly this length is too late.
    static constexpr std::chrono::milliseconds tapInterval{350};

    enum class State { idle, firstPress, secondPress };
    using TimePoint = std::chrono::steady_clock::time_point;

    // The clock and the one-shot timer; unit tests drive both by hand.
    class Timing
    {
    public:
        virtual ~Timing();
        virtual TimePoint now() const = 0;
        // Starts the one timer, replacing a pending one.
        virtual void start(std::chrono::milliseconds delay, std::function<void()> timeout) = 0;
        virtual void stop() = 0;
    };

    // Without `timing`, the steady clock and a QTimer on this thread.
    explicit TapDetector(std::unique_ptr<Timing> timing = {}, QObject *parent = nullptr);
    ~TapDetector() override;

    // One tap of the left Shift key, pressed at `pressTime` (now, without one).
    void handleShiftPress();
    void handleShiftPress(TimePoint pressTime);
    // The left Shift key went down alone: a tap may follow.
    void handleShiftDown();
    // The press announced by handleShiftDown() was part of a chord.
    void handleShiftCancelled();
    // A tap from the key monitor: the key was held for `heldFor` until now.
    void handleShiftTapped(std::chrono::milliseconds heldFor);
    // Drops the pending time-out (at termination).
    void stop();

    State state() const { return m_state; }

Q_SIGNALS:
    // Emitted after the action's line has been printed; receivers should act on a later turn of the
    // event loop, once the current key event has been handled.
    void doubleTapTriggered();
    void tripleTapTriggered();
    // A second tap came within the interval: a double or a triple tap follows, so what both act on
    // can be taken now, while the interval still runs.
    void secondTapSeen();

private:
    void startTimer(void (TapDetector::*timeout)(), TimePoint pressTime);
    void timerFired(void (TapDetector::*timeout)());
    void runDeferredTimeout();
    void firstPressTimedOut();
    void secondPressTimedOut();
    void performDoubleTapAction();
    void performTripleTapAction();

    std::unique_ptr<Timing> m_timing;
    State m_state = State::idle;
    TimePoint m_pressTime;
    // The Shift key is down and its press not yet settled.
    bool m_held = false;
    // A time-out that fell due while the key was held, and when it fell due.
    void (TapDetector::*m_deferred)() = nullptr;
    TimePoint m_deferredDue;
};
