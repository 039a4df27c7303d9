/*
 * Fakes an AI provider and a delayed-work clock for tests. Each generateResponse call records its
 * arguments in `calls`, appends an empty outcome slot at the same index and polls every 2 ms until
 * the test fills that slot through reply or fail, then returns the response or throws a
 * ProviderError. FakeScheduler holds work against a clock that only advance moves, running due
 * items earliest first and dropping those whose context object is gone.
 */
#pragma once

#include "providers/aiprovider.h"
#include "providers/providererror.h"

#include <QPointer>

#include <qcoro/qcorotimer.h>

#include <optional>

using namespace Qt::StringLiterals;

// A provider whose replies the test hands out one by one, after seeing each request.
// A request waits, polling briefly, until the test has set its outcome.
class FakeProvider final : public AIProvider
{
public:
    struct Call
    {
        std::optional<QString> systemPrompt;
        QString userPrompt;
        QList<QByteArray> images;
        std::optional<QList<QByteArray>> videos;
    };
    struct Outcome
    {
        AIResponse response;
        std::optional<QString> error;
    };

    QList<Call> calls;

    // `index` is the call's position in `calls`, so the request must already have been made for
    // its slot to exist; the waiting coroutine picks the outcome up on its next poll.
    void reply(qsizetype index, const QString &text, const QList<QByteArray> &images = {})
    {
        m_outcomes[index] = Outcome{AIResponse{text, images}, std::nullopt};
    }
    void fail(qsizetype index, const QString &message)
    {
        m_outcomes[index] = Outcome{{}, message};
    }

    QCoro::Task<AIResponse> generateResponse(std::optional<QString> systemPrompt, QString userPrompt,
                                             QList<QByteArray> images,
                                             std::optional<QList<QByteArray>> videos) override
    {
        const qsizetype index = calls.size();
        calls.append(Call{systemPrompt, userPrompt, images, videos});
        m_outcomes.append(std::nullopt);
        // If the provider is destroyed while the coroutine sleeps, the loop ends and the request
        // fails with "provider gone" instead of reading members that no longer exist.
        QPointer<FakeProvider> self(this);
        while (self && !m_outcomes[index])
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        if (!self)
            throw ProviderError(u"OpenAIAPI"_s, -1, u"provider gone"_s);
        const Outcome outcome = *m_outcomes[index];
        if (outcome.error)
            throw ProviderError(u"OpenAIAPI"_s, -1, *outcome.error);
        co_return outcome.response;
    }

private:
    QList<std::optional<Outcome>> m_outcomes;
};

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
            auto next = std::min_element(m_pending.begin(), m_pending.end(),
                                         [](const Pending &a, const Pending &b) { return a.due < b.due; });
            if (next == m_pending.end() || next->due > until)
                break;
            const Pending pending = *next;
            m_pending.erase(next);
            // Moving the clock to each item's due time makes work scheduled from inside an item
            // count from then: advancing 10 ms from 0, an item due at 4 that schedules 3 ms more
            // runs at 7 within the same call.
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
