#include "configs.h"

#include "providererror.h"

using namespace Qt::StringLiterals;

namespace GeminiModels {

QString rawValue(GeminiModel model)
{
    switch (model) {
    case GeminiModel::twoproExp:
        return u"gemini-2.0-pro-exp-02-05"_s;
    case GeminiModel::twoflashThinking:
        return u"gemini-2.0-flash-thinking-exp-01-21"_s;
    case GeminiModel::twoflashnew:
        return u"gemini-2.0-flash"_s;
    case GeminiModel::twoflash:
        return u"gemini-2.0-flash-exp"_s;
    }
    return {};
}

std::optional<GeminiModel> fromRawValue(const QString &raw)
{
    for (GeminiModel model : allCases())
        if (rawValue(model) == raw)
            return model;
    return std::nullopt;
}

const QList<GeminiModel> &allCases()
{
    static const QList<GeminiModel> cases{GeminiModel::twoproExp, GeminiModel::twoflashThinking,
                                          GeminiModel::twoflashnew, GeminiModel::twoflash};
    return cases;
}

} // namespace GeminiModels

namespace {

QString requiredText(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined())
        throw DecodingError(u"The key \"%1\" is missing."_s.arg(key));
    if (!value.isString())
        throw DecodingError(u"The value of \"%1\" is not a text."_s.arg(key));
    return value.toString();
}

std::optional<QString> optionalText(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw DecodingError(u"The value of \"%1\" is not a text."_s.arg(key));
    return value.toString();
}

} // namespace

QJsonObject GeminiConfig::toJson() const
{
    return QJsonObject{{u"apiKey"_s, apiKey}, {u"modelName"_s, modelName}};
}

GeminiConfig GeminiConfig::fromJson(const QJsonObject &json)
{
    return GeminiConfig{requiredText(json, u"apiKey"_s), requiredText(json, u"modelName"_s)};
}

QJsonObject OpenAIConfig::toJson() const
{
    QJsonObject json{{u"apiKey"_s, apiKey}, {u"baseURL"_s, baseURL}, {u"model"_s, model}};
    if (organization)
        json.insert(u"organization"_s, *organization);
    if (project)
        json.insert(u"project"_s, *project);
    return json;
}

OpenAIConfig OpenAIConfig::fromJson(const QJsonObject &json)
{
    OpenAIConfig config;
    config.apiKey = requiredText(json, u"apiKey"_s);
    config.baseURL = requiredText(json, u"baseURL"_s);
    config.organization = optionalText(json, u"organization"_s);
    config.project = optionalText(json, u"project"_s);
    config.model = requiredText(json, u"model"_s);
    return config;
}
