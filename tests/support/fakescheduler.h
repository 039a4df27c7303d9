/*
 * Keeps delayed callbacks on a clock that moves only through advance(), which runs the due ones in
 * order of due time. Work whose context object has been destroyed is dropped when it comes due.
 */
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <functional>

// Delayed work on a clock the test moves by hand.
class FakeScheduler
{
public:
    void schedule(std::chrono::milliseconds delay, QObject *context, std::function<void()> work)
    {
        m_pending.append(Pending{m_now + delay, QPointer<QObject>(context), std::move(work)});
    }
    // Runs, in time order, everything due up to now + `by`.
    void advance(std::chrono::milliseconds by)
    {
        const std::chrono::milliseconds until = m_now + by;
        for (;;) {
            // The earliest item is searched for again on each pass, so work that a callback
            // schedules within the window also runs now. On equal due times, min_element picks the
            // one scheduled first.
            auto next = std::min_element(m_pending.begin(), m_pending.end(),
                                         [](const Pending &a, const Pending &b) { return a.due < b.due; });
            if (next == m_pending.end() || next->due > until)
                break;
            const Pending pending = *next;
            m_pending.erase(next);
            // The clock stands at the item's due time while it runs, so work it schedules with
            // delay d lands at due plus d.
            m_now = pending.due;
            if (pending.context)
                pending.work();
        }
        m_now = until;
    }

private:
    struct Pending
    {
        std::chrono::milliseconds due;
        QPointer<QObject> context;
        std::function<void()> work;
    };
    std::chrono::milliseconds m_now{0};
    QList<Pending> m_pending;
};
