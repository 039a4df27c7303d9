/*
 * Declares the provider that talks to a chat-completions service, configured once by an
 * OpenAIConfig it holds for its whole life.
 */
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

    // Used when the configuration names no base address.
    static constexpr auto defaultBaseUrl = "https://api.openai.com/v1";
    // Used when the caller gives no system prompt.
    static constexpr auto defaultSystemPrompt = "You are a helpful writing assistant.";

private:
    // Static, so a background task can call it with captured copies and never touch the provider.
    static QByteArray buildBody(const QString &model, const QString &systemText, const QString &userPrompt);

    // Const: new settings mean a new provider, and each request copies this before suspending.
    const OpenAIConfig m_config;
};
