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

    // The service's address; TestSeams::geminiBaseUrl() replaces it when the environment sets one
    // (for tests and proxies).
    static QString baseUrl();
    static constexpr auto defaultBaseUrl = "https://generativelanguage.googleapis.com";

    // Always nothing: no image service is configured. Prints which case applies: whether the
    // settings hold a key for one (`hasStabilityApiKey`).
    static std::optional<QByteArray> generateRealImage(const QString &prompt, bool hasStabilityApiKey);
    // The drawn stand-in for an image described only by its prompt: PNG bytes, or nothing.
    static std::optional<QByteArray> createPlaceholderImage(const QString &prompt);

private:
    const GeminiConfig m_config;
};
