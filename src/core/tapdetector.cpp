/*
 * Turns reported Shift presses into double and triple taps with a three-state machine that
 * compares press times against tapInterval. Every press stops the single timer and, unless it
 * completes a triple tap, starts a new time-out measured from that press. A time-out firing while
 * the key is held is parked with its due time, then run or dropped once the press is settled.
 * QtTiming supplies the steady clock and a precise single-shot QTimer unless tests inject their
 * own.
 */
#include "tapdetector.h"

#include "foundation/log.h"

#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

class QtTiming final : public TapDetector::Timing
{
public:
    QtTiming()
    {
        // A coarse timer may fire up to 5 % early, which would end the tap window 17 ms too soon.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setSingleShot(true);
        // The callback is moved out before it runs, so one that starts the timer again keeps its
        // new callback.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            if (m_timeout)
                std::exchange(m_timeout, {})();
        });
    }
    TapDetector::TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void start(std::chrono::milliseconds delay, std::function<void()> timeout) override
    {
        m_timeout = std::move(timeout);
        m_timer.start(delay);
    }
    void stop() override
    {
        m_timer.stop();
        m_timeout = {};
    }

private:
    QTimer m_timer;
    std::function<void()> m_timeout;
};

} // namespace

TapDetector::Timing::~Timing() = default;

TapDetector::TapDetector(std::unique_ptr<Timing> timing, QObject *parent)
    : QObject(parent)
    , m_timing(timing ? std::move(timing) : std::make_unique<QtTiming>())
{}

TapDetector::~TapDetector()
{
    m_timing->stop();
}

void TapDetector::stop()
{
    m_timing->stop();
    m_deferred = nullptr;
    m_held = false;
}

void TapDetector::handleShiftDown()
{
    m_held = true;
}

void TapDetector::handleShiftCancelled()
{
    m_held = false;
    runDeferredTimeout();
}

void TapDetector::handleShiftTapped(std::chrono::milliseconds heldFor)
{
    // The tap arrives at release, so its press time is now minus the hold: held 120 ms, the press
    // counts as 120 ms ago.
    handleShiftPress(m_timing->now() - heldFor);
}

void TapDetector::runDeferredTimeout()
{
    // Cleared before the call, so each deferred time-out runs at most once.
    if (auto timeout = std::exchange(m_deferred, nullptr))
        (this->*timeout)();
}

void TapDetector::handleShiftPress()
{
    handleShiftPress(m_timing->now());
}

void TapDetector::handleShiftPress(TimePoint pressTime)
{
    m_held = false;
    // A time-out that fell due before this press happened runs first, as it would have then.
    if (m_deferred && pressTime >= m_deferredDue)
        runDeferredTimeout();
    // A deferred time-out not yet due at this press is dropped; the timer this press starts
    // replaces it.
    m_deferred = nullptr;
    const TimePoint now = pressTime;
    m_timing->stop();
    // Strictly less: presses at 0 and 349 ms are in time, at 0 and 350 ms late.
    const bool inTime = m_state != State::idle && now - m_pressTime < tapInterval;

    switch (m_state) {
    case State::idle:
        Log::print(u"State: idle -> firstPress"_s);
        m_state = State::firstPress;
        m_pressTime = now;
        startTimer(&TapDetector::firstPressTimedOut, now);
        break;
    case State::firstPress:
        if (inTime) {
            Log::print(u"State: firstPress -> secondPress"_s);
            m_state = State::secondPress;
            m_pressTime = now;
            startTimer(&TapDetector::secondPressTimedOut, now);
            Q_EMIT secondTapSeen();
        } else {
            Log::print(u"State: firstPress (late) -> firstPress"_s);
            m_state = State::firstPress;
            m_pressTime = now;
            startTimer(&TapDetector::firstPressTimedOut, now);
        }
        break;
    case State::secondPress:
        if (inTime) {
            Log::print(u"State: secondPress -> idle (Triple Tap Action)"_s);
            // No timer restarts here; the one stopped above stays stopped, leaving nothing
            // pending.
            m_state = State::idle;
            performTripleTapAction();
        } else {
            Log::print(u"State: secondPress (late) -> firstPress"_s);
            m_state = State::firstPress;
            m_pressTime = now;
            startTimer(&TapDetector::firstPressTimedOut, now);
        }
        break;
    }
}

void TapDetector::startTimer(void (TapDetector::*timeout)(), TimePoint pressTime)
{
    // The window runs from the press; a tap reported at its release has used part of it already.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_timing->now() - pressTime);
    // A tap held 100 ms leaves a 250 ms wait; held 400 ms, the clamp gives 0 and it fires at once.
    const std::chrono::milliseconds delay =
        std::clamp(tapInterval - elapsed, std::chrono::milliseconds(0), tapInterval);
    m_timing->start(delay, [this, timeout] { timerFired(timeout); });
}

void TapDetector::timerFired(void (TapDetector::*timeout)())
{
    if (m_held) {
        m_deferred = timeout;
        // Due at the end of the timed press's window, so the next press can tell whether it came
        // later.
        m_deferredDue = m_pressTime + tapInterval;
        return;
    }
    (this->*timeout)();
}

void TapDetector::firstPressTimedOut()
{
    Log::print(u"State: firstPress timed out -> idle"_s);
    m_state = State::idle;
}

void TapDetector::secondPressTimedOut()
{
    Log::print(u"State: secondPress timed out -> idle (Double Tap Action)"_s);
    m_state = State::idle;
    performDoubleTapAction();
}

void TapDetector::performDoubleTapAction()
{
    Log::print(u"ACTION: Double-Tap Triggered"_s);
    Q_EMIT doubleTapTriggered();
}

void TapDetector::performTripleTapAction()
{
    Log::print(u"ACTION: Triple-Tap Triggered"_s);
    Q_EMIT tripleTapTriggered();
}
