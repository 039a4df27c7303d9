/*
 * Records each request as a Call and marks the provider busy. When hold is set, it waits for
 * released() before answering. It then returns the scripted reply, letting anything that reply
 * throws reach the caller, or echoes the prompt.
 */
#include "fakeprovider.h"

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

QCoro::Task<AIResponse> FakeProvider::generateResponse(std::optional<QString> systemPrompt, QString userPrompt,
                                                       QList<QByteArray> images,
                                                       std::optional<QList<QByteArray>> videos)
{
    const Call call{systemPrompt, userPrompt, images, videos};
    calls << call;
    setIsProcessing(true);
    if (hold)
        co_await qCoro(this, &FakeProvider::released);
    setIsProcessing(false);
    if (reply)
        co_return reply(call);
    co_return AIResponse{u"Reply to: "_s + userPrompt, {}};
}
