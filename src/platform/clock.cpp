/*
 * Implements sleep as a coroutine that awaits a precise single-shot QTimer living in the coroutine
 * frame.
 */
#include "clock.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

Clock::~Clock() = default;

QCoro::Task<> TimerClock::sleep(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(duration);
    co_await timer;
}
