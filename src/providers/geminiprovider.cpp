#include "geminiprovider.h"

#include "providererror.h"

using namespace Qt::StringLiterals;

GeminiProvider::GeminiProvider(GeminiConfig config, QObject *parent)
    : AIProvider(parent)
    , m_config(std::move(config))
{
}

GeminiProvider::~GeminiProvider() = default;

QCoro::Task<AIResponse> GeminiProvider::generateResponse(std::optional<QString>, QString, QList<QByteArray>,
                                                         std::optional<QList<QByteArray>>)
{
    setIsProcessing(true);
    setIsProcessing(false);
    throw ProviderError(u"GeminiAPI"_s, -1, u"Gemini requests are not available in this build."_s);
    co_return AIResponse{};
}
