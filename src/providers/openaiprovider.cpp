#include "openaiprovider.h"

#include "providererror.h"

using namespace Qt::StringLiterals;

OpenAIProvider::OpenAIProvider(OpenAIConfig config, QObject *parent)
    : AIProvider(parent)
    , m_config(std::move(config))
{
}

OpenAIProvider::~OpenAIProvider() = default;

QCoro::Task<AIResponse> OpenAIProvider::generateResponse(std::optional<QString>, QString, QList<QByteArray>,
                                                         std::optional<QList<QByteArray>>)
{
    setIsProcessing(true);
    setIsProcessing(false);
    throw ProviderError(u"OpenAIAPI"_s, -1, u"OpenAI-compatible requests are not available in this build."_s);
    co_return AIResponse{};
}
