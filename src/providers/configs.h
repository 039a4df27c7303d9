#pragma once

#include <QList>
#include <QString>

#include <optional>

enum class GeminiModel { twoproExp, twoflashThinking, twoflashnew, twoflash };

namespace GeminiModels {
// The model identifier sent in the request path and kept in the settings.
QString rawValue(GeminiModel model);
// The case whose identifier equals `raw` exactly, or nothing.
std::optional<GeminiModel> fromRawValue(const QString &raw);
// Every case, in the order of the settings form's picker.
const QList<GeminiModel> &allCases();
} // namespace GeminiModels

struct GeminiConfig
{
    QString apiKey;
    QString modelName;
    // Whether the settings hold a key for an image service; the key itself never reaches the provider.
    bool hasStabilityApiKey = false;

    bool operator==(const GeminiConfig &) const = default;
};

struct OpenAIConfig
{
    QString apiKey;
    QString baseURL;
    std::optional<QString> organization;
    std::optional<QString> project;
    QString model;

    bool operator==(const OpenAIConfig &) const = default;
};
