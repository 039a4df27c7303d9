#pragma once

#include <qcoro/qcorotask.h>
#include <QElapsedTimer>

#include <chrono>

// The source of the timed pauses of the simulated copy and paste. The real clock keeps the event
// loop running while it waits (the X11 clipboard is served from it); unit tests put in a clock of
// their own so no test sleeps for the real durations.
class Clock
{
public:
    virtual ~Clock();
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;
    // Time since an arbitrary start, on a steady clock.
    virtual std::chrono::milliseconds elapsed() const = 0;
};

// Waits on a single-shot timer of the calling thread's event loop.
class TimerClock final : public Clock
{
public:
    TimerClock();
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override;
    std::chrono::milliseconds elapsed() const override;

private:
    QElapsedTimer m_started;
};
