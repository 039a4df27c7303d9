/*
 * Implements FakeProvider's request handling. generateResponse records the call and takes a script
 * entry. It then suspends on one-millisecond sleeps while it waits for a hand answer stored in
 * m_answers, or for release() to bump m_releases. m_pending counts the requests still waiting, so
 * abandon() can wait for them to end.
 */
#include "fakeprovider.h"

#include "providers/providererror.h"

#include <QPointer>
#include <QTest>

#include <qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;

FakeProvider::FakeProvider() = default;

std::shared_ptr<FakeProvider> FakeProvider::answeredByHand()
{
    auto provider = std::make_shared<FakeProvider>();
    provider->answerByHand = true;
    return provider;
}

void FakeProvider::answer(qsizetype index, Reply reply)
{
    // An answer may come before its request does; the list grows with empty slots. Example:
    // answering index 2 on an empty list makes three slots, and only the last one is set.
    if (m_answers.size() <= index)
        m_answers.resize(index + 1);
    m_answers[index] = std::move(reply);
    Q_EMIT answered();
}

void FakeProvider::abandon()
{
    m_abandoned = true;
    // qWaitFor runs the event loop, so the polling requests see m_abandoned and end. It gives up
    // after 10 s.
    if (!QTest::qWaitFor([this] { return m_pending == 0; }, 10'000))
        qWarning("FakeProvider: requests still pending after abandon()");
}

QCoro::Task<AIResponse> FakeProvider::generateResponse(std::optional<QString> systemPrompt, QString userPrompt,
                                                       QList<QByteArray> images,
                                                       std::optional<QList<QByteArray>> videos)
{
    const qsizetype index = calls.size();
    const Call call{systemPrompt, userPrompt, images, videos};
    calls.append(call);
    if (m_answers.size() <= index)
        m_answers.resize(index + 1);
    std::optional<Reply> scripted;
    if (!script.isEmpty())
        scripted = script.takeFirst();
    setIsProcessing(true);

    // The waits poll, so that a provider deleted meanwhile ends the request instead of leaving it
    // suspended for ever.
    constexpr std::chrono::milliseconds poll(1);
    QPointer<FakeProvider> self(this);
    // The release count on arrival; any later release() lets this request go.
    const int releases = m_releases;
    ++m_pending;
    // A zero-length sleep puts every answer at least one event-loop turn after the request.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (self && (answerByHand || m_answers[index])) {
        while (self && !m_abandoned && !m_answers[index])
            co_await QCoro::sleepFor(poll);
        // A hand answer replaces any script entry taken on arrival.
        if (self)
            scripted = m_answers[index];
    } else if (self && hold) {
        while (self && !m_abandoned && m_releases == releases)
            co_await QCoro::sleepFor(poll);
    }
    if (self)
        --m_pending;
    // An abandoned request with neither a hand answer nor a script entry ends in an error. A held
    // one with a script entry still returns it.
    if (!self || (m_abandoned && !scripted))
        throw ProviderError(u"OpenAIAPI"_s, -1, u"provider gone"_s);

    if (beforeReply)
        beforeReply();
    setIsProcessing(false);
    if (scripted) {
        // A QString entry is thrown as a ProviderError with code -1.
        if (const QString *error = std::get_if<QString>(&*scripted))
            throw ProviderError(u"OpenAIAPI"_s, -1, *error);
        co_return std::get<AIResponse>(*scripted);
    }
    if (reply)
        co_return reply(call);
    co_return AIResponse{u"ok"_s, {}};
}
