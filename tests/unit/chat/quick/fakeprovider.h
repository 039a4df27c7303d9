#pragma once

#include "providers/aiprovider.h"

#include <functional>

// A provider that records every request and answers as the test scripts it; with `hold` set it
// keeps each request waiting until release().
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

    using AIProvider::AIProvider;

    QCoro::Task<AIResponse> generateResponse(std::optional<QString> systemPrompt, QString userPrompt,
                                             QList<QByteArray> images,
                                             std::optional<QList<QByteArray>> videos) override;
    void release() { Q_EMIT released(); }

    QList<Call> calls;
    bool hold = false;
    // Makes the reply or throws; the default answers "Reply to: " + the prompt.
    std::function<AIResponse(const Call &)> reply;

Q_SIGNALS:
    void released();
};
