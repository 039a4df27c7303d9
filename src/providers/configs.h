#pragma once

#include <QJsonObject>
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

    QJsonObject toJson() const;
    // Throws DecodingError when "apiKey" or "modelName" is missing or not a text.
    static GeminiConfig fromJson(const QJsonObject &json);
    bool operator==(const GeminiConfig &) const = default;
};

struct OpenAIConfig
{
    QString apiKey;
    QString baseURL;
    std::optional<QString> organization;
    std::optional<QString> project;
    QString model;

    // The optional fields are written only when present.
    QJsonObject toJson() const;
    // Throws DecodingError when a required key is missing or a key holds the wrong type.
    static OpenAIConfig fromJson(const QJsonObject &json);
    bool operator==(const OpenAIConfig &) const = default;
};
