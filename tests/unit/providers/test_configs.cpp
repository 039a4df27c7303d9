/*
 * Checks the Gemini model list, whose names and order come from `allCases`, and round-trips each
 * name through `fromRawValue`, which accepts only exact matches. It also drives both providers
 * through `AIProvider`'s busy flag, counting `isProcessingChanged` emissions.
 */
#include "providers/configs.h"
#include "providers/geminiprovider.h"
#include "providers/openaiprovider.h"

#include <gtest/gtest.h>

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
    // Each listed name must map back to itself, so both directions agree.
    for (const QString &raw : expected)
        EXPECT_EQ(GeminiModels::rawValue(*GeminiModels::fromRawValue(raw)), raw);
    // Only an exact match names a model.
    EXPECT_FALSE(GeminiModels::fromRawValue(u"Gemini-2.0-flash"_s));
    EXPECT_FALSE(GeminiModels::fromRawValue(u"gemini-2.0-flash "_s));
    // A case change, a trailing space and an empty string each name no model.
    EXPECT_FALSE(GeminiModels::fromRawValue(QString()));
}

TEST(ProviderTest, CancelClearsBusyFlagAndAnnouncesEverySet)
{
    GeminiProvider gemini(GeminiConfig{u"k"_s, u"gemini-2.0-flash"_s});
    OpenAIProvider openai(OpenAIConfig{u"k"_s, {}, {}, {}, u"m"_s});
    // Both providers go through the base-class pointer, so the shared busy-flag handling is what
    // gets tested.
    for (AIProvider *provider : {static_cast<AIProvider *>(&gemini), static_cast<AIProvider *>(&openai)}) {
        EXPECT_FALSE(provider->isProcessing());
        QSignalSpy spy(provider, &AIProvider::isProcessingChanged);
        provider->setIsProcessing(true);
        provider->cancel();
        provider->cancel(); // an equal value still announces
        EXPECT_FALSE(provider->isProcessing());
        // Three emissions: one from the set to true, one from the first cancel and one from the
        // second cancel, even though the value was already false.
        EXPECT_EQ(spy.count(), 3);
    }
}
