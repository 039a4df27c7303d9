#pragma once

#include "fakescheduler.h"
#include "providers/aiprovider.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

// Tests that include this header use the string literals throughout, as before it was shared.
using namespace Qt::StringLiterals;

// The one stand-in for a language-model service in unit tests. It records every request in `calls`
// and answers each at least one turn of the event loop after it was asked, as a real service does.
// The answer comes from the first of these that applies:
//   - answered by hand: the request waits until the test calls reply(i, ...) or fail(i, ...) for it
//     (any request the test has answered that way before it arrived, or every request when
//     `answerByHand` is set);
//   - `hold`: the request waits until release();
//   - `script`: the next entry, taken when the request arrives (a QString is thrown as an error);
//   - `reply` given a function: what it returns or throws for the request;
//   - otherwise the text "ok".
// `beforeReply` runs just before the answer is handed back, while the request is still pending.
class FakeProvider final : public AIProvider
{
    Q_OBJECT
public:
    struct Call
    {
        std::optional<QString> systemPrompt;
        QString userPrompt;
        QList<QByteArray> images;
        std::optional<QList<QByteArray>> videos;
    };
    // An answer in the script: a response, or an error message thrown as a ProviderError.
    using Reply = std::variant<AIResponse, QString>;
    using ReplyFunction = std::function<AIResponse(const Call &)>;

    // `reply(i, text, images)` answers request i by hand; `reply = function` makes every answer
    // from its request; `reply = {}` goes back to the default answer.
    class ReplyControl
    {
    public:
        explicit ReplyControl(FakeProvider &provider)
            : m_provider(provider)
        {}
        ReplyControl(const ReplyControl &) = delete;
        ReplyControl &operator=(ReplyFunction function)
        {
            m_function = std::move(function);
            return *this;
        }
        void operator()(qsizetype index, const QString &text, const QList<QByteArray> &images = {})
        {
            m_provider.answer(index, Reply(AIResponse{text, images}));
        }
        explicit operator bool() const { return bool(m_function); }
        AIResponse operator()(const Call &call) const { return m_function(call); }

    private:
        FakeProvider &m_provider;
        ReplyFunction m_function;
    };

    FakeProvider();
    // A provider whose every request waits until the test answers it with reply() or fail().
    static std::shared_ptr<FakeProvider> answeredByHand();

    QCoro::Task<AIResponse> generateResponse(std::optional<QString> systemPrompt, QString userPrompt,
                                             QList<QByteArray> images,
                                             std::optional<QList<QByteArray>> videos) override;

    // Fails request `index` with `message` (thrown as a ProviderError).
    void fail(qsizetype index, const QString &message) { answer(index, Reply(message)); }
    // Ends every request still waiting to be answered or released with an error, so that none
    // is left suspended when the test ends; then waits until they have ended.
    void abandon();
    int pendingRequests() const { return m_pending; }
    // Lets every held request go on.
    void release()
    {
        ++m_releases;
        Q_EMIT released();
    }

    QList<Call> calls;
    bool answerByHand = false;
    bool hold = false;
    QList<Reply> script;
    ReplyControl reply{*this};
    std::function<void()> beforeReply;

Q_SIGNALS:
    void released();
    void answered();

private:
    void answer(qsizetype index, Reply reply);

    QList<std::optional<Reply>> m_answers;
    int m_releases = 0;
    int m_pending = 0;
    bool m_abandoned = false;
};

// The name the popup tests give one recorded request.
using ProviderCall = FakeProvider::Call;
