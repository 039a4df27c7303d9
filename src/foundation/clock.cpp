/*
 * Measures time from construction, and pauses by awaiting a single-shot precise timer.
 */
#include "clock.h"

#include <qcoro/qcorotimer.h>
#include <QTimer>

Clock::~Clock() = default;

TimerClock::TimerClock()
{
    m_started.start();
}

std::chrono::milliseconds TimerClock::elapsed() const
{
    return std::chrono::milliseconds(m_started.elapsed());
}

QCoro::Task<> TimerClock::sleep(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(duration);
    // The caller resumes when the timer fires; the event loop runs meanwhile.
    co_await timer;
}
