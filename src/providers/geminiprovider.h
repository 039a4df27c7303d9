#pragma once

#include "aiprovider.h"
#include "configs.h"

class GeminiProvider final : public AIProvider
{
    Q_OBJECT
public:
    explicit GeminiProvider(GeminiConfig config, QObject *parent = nullptr);
    ~GeminiProvider() override;

    const GeminiConfig &config() const { return m_config; }

    QCoro::Task<AIResponse> generateResponse(std::optional<QString> systemPrompt, QString userPrompt,
                                             QList<QByteArray> images,
                                             std::optional<QList<QByteArray>> videos) override;

private:
    const GeminiConfig m_config;
};
