#pragma once

#include "aiprovider.h"
#include "configs.h"

class OpenAIProvider final : public AIProvider
{
    Q_OBJECT
public:
    explicit OpenAIProvider(OpenAIConfig config, QObject *parent = nullptr);
    ~OpenAIProvider() override;

    const OpenAIConfig &config() const { return m_config; }

    QCoro::Task<AIResponse> generateResponse(std::optional<QString> systemPrompt, QString userPrompt,
                                             QList<QByteArray> images,
                                             std::optional<QList<QByteArray>> videos) override;

private:
    const OpenAIConfig m_config;
};
