#include "providers/configs.h"
#include "providers/geminiprovider.h"
#include "providers/openaiprovider.h"
#include "providers/providererror.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

TEST(GeminiModelTest, IdentifiersAndOrder)
{
    const QStringList expected{u"gemini-2.0-pro-exp-02-05"_s, u"gemini-2.0-flash-thinking-exp-01-21"_s,
                               u"gemini-2.0-flash"_s, u"gemini-2.0-flash-exp"_s};
    QStringList actual;
    for (GeminiModel model : GeminiModels::allCases())
        actual << GeminiModels::rawValue(model);
    EXPECT_EQ(actual, expected);
    for (const QString &raw : expected)
        EXPECT_EQ(GeminiModels::rawValue(*GeminiModels::fromRawValue(raw)), raw);
    // Only an exact match names a model.
    EXPECT_FALSE(GeminiModels::fromRawValue(u"Gemini-2.0-flash"_s));
    EXPECT_FALSE(GeminiModels::fromRawValue(u"gemini-2.0-flash "_s));
    EXPECT_FALSE(GeminiModels::fromRawValue(QString()));
}

static QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

TEST(ConfigCodingTest, GeminiConfigRoundTripAndErrors)
{
    const GeminiConfig config{u"k"_s, u"gemini-2.0-flash"_s};
    EXPECT_EQ(GeminiConfig::fromJson(config.toJson()), config);
    EXPECT_EQ(GeminiConfig::fromJson(parse(R"({"apiKey":"a","modelName":"m","extra":1})")),
              (GeminiConfig{u"a"_s, u"m"_s}));
    for (const char *bad : {R"({"apiKey":"a"})", R"({"modelName":"m"})", R"({"apiKey":1,"modelName":"m"})"})
        EXPECT_THROW(GeminiConfig::fromJson(parse(bad)), DecodingError) << bad;
}

TEST(ConfigCodingTest, OpenAIConfigOptionalKeys)
{
    OpenAIConfig config{u"k"_s, u"http://h/v1"_s, std::nullopt, std::nullopt, u"gpt-4o"_s};
    const QJsonObject json = config.toJson();
    EXPECT_FALSE(json.contains(u"organization"_s));
    EXPECT_FALSE(json.contains(u"project"_s));
    EXPECT_EQ(OpenAIConfig::fromJson(json), config);

    config.organization = u""_s;
    config.project = u"p"_s;
    EXPECT_EQ(OpenAIConfig::fromJson(config.toJson()), config);

    EXPECT_EQ(OpenAIConfig::fromJson(parse(R"({"apiKey":"k","baseURL":"","model":"m","x":true})")).organization,
              std::nullopt);
    for (const char *bad : {R"({"baseURL":"","model":"m"})", R"({"apiKey":"k","model":"m"})",
                            R"({"apiKey":"k","baseURL":""})", R"({"apiKey":"k","baseURL":"","model":"m","project":3})"})
        EXPECT_THROW(OpenAIConfig::fromJson(parse(bad)), DecodingError) << bad;
}

TEST(ProviderErrorTest, DescriptionIsExactlyTheMessage)
{
    const ProviderError error(u"GeminiAPI"_s, 429, u"API key is missing."_s);
    EXPECT_EQ(error.localizedDescription(), u"API key is missing."_s);
    EXPECT_EQ(error.domain(), u"GeminiAPI"_s);
    EXPECT_EQ(error.code(), 429);
    EXPECT_STREQ(error.what(), "API key is missing.");
}

TEST(ProviderTest, CancelClearsBusyFlagAndAnnouncesEverySet)
{
    GeminiProvider gemini(GeminiConfig{u"k"_s, u"gemini-2.0-flash"_s});
    OpenAIProvider openai(OpenAIConfig{u"k"_s, {}, {}, {}, u"m"_s});
    for (AIProvider *provider : {static_cast<AIProvider *>(&gemini), static_cast<AIProvider *>(&openai)}) {
        EXPECT_FALSE(provider->isProcessing());
        QSignalSpy spy(provider, &AIProvider::isProcessingChanged);
        provider->setIsProcessing(true);
        provider->cancel();
        provider->cancel(); // an equal value still announces
        EXPECT_FALSE(provider->isProcessing());
        EXPECT_EQ(spy.count(), 3);
    }
    EXPECT_EQ(gemini.config().modelName, u"gemini-2.0-flash"_s);
}
