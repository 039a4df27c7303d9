#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

// Counts presses of the left Shift key: two presses, each less than `tapInterval` after the one
// before, make a double tap once `tapInterval` has passed without a third; a third press within
// the interval makes a triple tap at once. At most one time-out is pending at any moment.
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

    // One press of the left Shift key.
    void handleShiftPress();
    // Drops the pending time-out (at termination).
    void stop();

    State state() const { return m_state; }

Q_SIGNALS:
    // Emitted after the action's line has been printed; receivers should act on a later turn of the
    // event loop, once the current key event has been handled.
    void doubleTapTriggered();
    void tripleTapTriggered();

private:
    void startTimer(void (TapDetector::*timeout)());
    void firstPressTimedOut();
    void secondPressTimedOut();
    void performDoubleTapAction();
    void performTripleTapAction();

    std::unique_ptr<Timing> m_timing;
    State m_state = State::idle;
    TimePoint m_pressTime;
};
