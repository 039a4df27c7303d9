/*
 * Unit tests for AppState, which holds the chosen provider, the captured selection context and the
 * provider objects built from an AppSettings. makeSettings gives each test settings over q.conf in
 * its own temporary folder and a persistent memory keyring, optionally prefilled. AppState takes
 * the settings by reference, so the settings must outlive it. The tests check provider selection
 * by exact name, that updates rebuild provider objects and write through to the settings, which
 * signals the setters emit, and how a context is replaced and cleared as a whole.
 */
#include "core/appsettings.h"
#include "core/appstate.h"
#include "desktop/credentialstore.h"
#include "providers/geminiprovider.h"
#include "providers/openaiprovider.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {
// Every call with the same folder uses the same path, so a second settings object over it reads
// what the first one wrote.
std::unique_ptr<AppSettings> makeSettings(const QTemporaryDir &dir, QHash<QString, QString> keys = {})
{
    auto store = std::make_unique<MemoryCredentialStore>();
    store->setPersistent(true);
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        store->write(it.key(), it.value());
    return std::make_unique<AppSettings>(dir.path() + u"/q.conf"_s, std::move(store));
}
} // namespace

TEST(AppStateTest, ActiveProviderFollowsExactProviderName)
{
    QTemporaryDir dir;
    auto settings = makeSettings(dir);
    AppState state(*settings);
    EXPECT_EQ(state.activeProvider(), state.geminiProvider()); // absent → gemini
    // Only the exact lowercase name selects the OpenAI provider; a different case, an empty name
    // or an unknown name all fall back to the Gemini provider.
    const QList<std::pair<QString, bool>> cases{
        {u"openai"_s, true}, {u"OpenAI"_s, false}, {u"gemini"_s, false}, {u""_s, false}, {u"assistant"_s, false}};
    for (const auto &[name, isOpenAI] : cases) {
        state.setProvider(name);
        if (isOpenAI)
            EXPECT_EQ(state.activeProvider(), state.openAIProvider()) << name.toStdString();
        else
            EXPECT_EQ(state.activeProvider(), state.geminiProvider()) << name.toStdString();
    }
}

TEST(AppStateTest, SetProviderPersistsAndAnnouncesTwice)
{
    QTemporaryDir dir;
    {
        auto settings = makeSettings(dir);
        AppState state(*settings);
        QSignalSpy field(&state, &AppState::currentProviderChanged);
        QSignalSpy whole(&state, &AppState::objectChanged);
        state.setProvider(u"openai"_s);
        // Each set emits one signal for the field and one for the whole object.
        EXPECT_EQ(field.count(), 1);
        EXPECT_EQ(whole.count(), 1);
    }
    auto settings = makeSettings(dir);
    // A new state over the same folder reads the stored provider back and makes it active.
    AppState restarted(*settings);
    EXPECT_EQ(restarted.currentProvider(), u"openai"_s);
    EXPECT_EQ(restarted.activeProvider(), restarted.openAIProvider());
}

TEST(AppStateTest, StartsWithEmptyContextAndWarnsOnlyWithoutAnyKey)
{
    QTemporaryDir dir;
    {
        LogCapture log;
        auto settings = makeSettings(dir);
        AppState state(*settings);
        // With no key in the keyring, a warning is logged while the state is built.
        EXPECT_TRUE(log.contains(u"Warning: No API keys configured."_s));
        EXPECT_EQ(state.lastClipboardType(), ClipboardContentType::none);
        EXPECT_TRUE(state.selectedText().isEmpty());
        EXPECT_TRUE(state.selectedImages().isEmpty());
        EXPECT_TRUE(state.selectedVideos().isEmpty());
        EXPECT_FALSE(state.previousApplication());
        EXPECT_FALSE(state.isProcessing());
    }
    LogCapture log;
    // A single key, here only the OpenAI one, is enough to suppress the warning.
    auto settings = makeSettings(dir, {{AppSettings::openAIKeyName, u"only-openai"_s}});
    AppState state(*settings);
    EXPECT_FALSE(log.contains(u"Warning: No API keys configured."_s));
    // The provider is built with the key read from the keyring.
    EXPECT_EQ(state.openAIProvider()->config().apiKey, u"only-openai"_s);
}

TEST(AppStateTest, UpdatesRebuildProvidersFromArguments)
{
    QTemporaryDir dir;
    auto settings = makeSettings(dir);
    AppState state(*settings);
    const auto oldGemini = state.geminiProvider();
    // The old object is marked busy to show that its replacement starts idle and does not inherit
    // that state.
    oldGemini->setIsProcessing(true); // a request of the old object still running
    state.updateGeminiConfig(u"g-key"_s, GeminiModel::twoflashnew);
    ASSERT_NE(state.geminiProvider(), oldGemini);
    // The enum value becomes its model name text in the new configuration.
    EXPECT_EQ(state.geminiProvider()->config(), (GeminiConfig{u"g-key"_s, u"gemini-2.0-flash"_s}));
    EXPECT_FALSE(state.geminiProvider()->isProcessing());
    // The old object is replaced, not changed, so its empty key remains.
    EXPECT_EQ(oldGemini->config().apiKey, QString()); // the old object keeps its configuration
    // The update also writes the model to the settings.
    EXPECT_EQ(settings->geminiModel(), GeminiModel::twoflashnew);

    const auto oldOpenAI = state.openAIProvider();
    // The organization is nullopt and stays unset; the project and the model are passed through as
    // given.
    state.updateOpenAIConfig(u"o-key"_s, u"http://localhost:11434/v1"_s, std::nullopt, u"p"_s, u"llama3"_s);
    ASSERT_NE(state.openAIProvider(), oldOpenAI);
    EXPECT_EQ(state.openAIProvider()->config(),
              (OpenAIConfig{u"o-key"_s, u"http://localhost:11434/v1"_s, std::nullopt, u"p"_s, u"llama3"_s}));
    EXPECT_EQ(settings->openAIApiKey(), u"o-key"_s);
    EXPECT_EQ(settings->openAIProject(), u"p"_s);
}

TEST(AppStateTest, EverySetAnnouncesEvenEqualValues)
{
    QTemporaryDir dir;
    auto settings = makeSettings(dir);
    AppState state(*settings);
    QSignalSpy text(&state, &AppState::selectedTextChanged);
    QSignalSpy type(&state, &AppState::lastClipboardTypeChanged);
    // Setting the same empty text twice still emits twice, so listeners cannot count on the value
    // having changed.
    state.setSelectedText(u""_s);
    state.setSelectedText(u""_s);
    // One call gives one signal, even though the type set is the one the state starts with.
    state.setLastClipboardType(ClipboardContentType::none);
    EXPECT_EQ(text.count(), 2);
    EXPECT_EQ(type.count(), 1);
}

// A capture's context is set whole: whoever hears of one field finds every field new, each field
// is announced once, a page fetched for the earlier context finds another generation, and the
// application it came from is left alone. Clearing also forgets that application.
TEST(AppStateTest, AContextIsSetWholeAndClearedWithItsApplication)
{
    QTemporaryDir dir;
    auto settings = makeSettings(dir);
    AppState state(*settings);
    const RunningApplication editor{4242, 0x1200007, u"org.xfce.mousepad"_s, u"Mousepad"_s};
    state.setPreviousApplication(editor);
    // An earlier context, so that every field of the next one differs from it.
    state.setContext({ClipboardContentType::url, u"https://example.org/"_s, {}, {}, QString()});

    const Context captured{
        ClipboardContentType::image, QString(), {QByteArray("png")}, {}, u"One file was left out."_s};
    QStringList announced;
    // Each handler records its signal's name and checks that the whole context is already new when
    // it fires, which shows that every field is set before any signal is emitted.
    const auto watch = [&](void (AppState::*changed)(), const QString &name) {
        QObject::connect(&state, changed, &state, [&, name] {
            announced.append(name);
            EXPECT_EQ(state.context(), captured) << name.toStdString();
        });
    };
    watch(&AppState::captureNoticeChanged, u"notice"_s);
    watch(&AppState::selectedTextChanged, u"text"_s);
    watch(&AppState::selectedImagesChanged, u"images"_s);
    watch(&AppState::selectedVideosChanged, u"videos"_s);
    watch(&AppState::lastClipboardTypeChanged, u"type"_s);
    // The generation is taken before the change, as a page fetch started under the old context
    // would hold it.
    const quint64 pageGeneration = state.contextGeneration();
    state.setContext(captured);
    // The signals come in a fixed order, and each fires once.
    EXPECT_EQ(announced, (QStringList{u"notice"_s, u"text"_s, u"images"_s, u"videos"_s, u"type"_s}));
    EXPECT_NE(state.contextGeneration(), pageGeneration);
    EXPECT_EQ(state.selectedImages(), captured.images);
    EXPECT_EQ(state.captureNotice(), captured.notice);
    EXPECT_EQ(state.previousApplication(), editor);

    // The handlers are dropped so that clearing is not compared against the captured context.
    QObject::disconnect(&state, nullptr, &state, nullptr);
    state.clearContext();
    EXPECT_EQ(state.context(), Context());
    EXPECT_EQ(state.previousApplication(), std::nullopt);
}

// The Gemini provider learns from the settings whether they hold a key for an image service, when it is
// built at the start and when new settings rebuild it.
TEST(AppStateTest, GeminiProviderIsToldWhetherTheSettingsHoldAStabilityKey)
{
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored);
        QTemporaryDir dir;
        if (stored) {
            QSettings file(dir.path() + u"/q.conf"_s, QSettings::IniFormat);
            file.setValue(u"stability_api_key"_s, u"sk-stability"_s);
        }
        auto settings = makeSettings(dir);
        AppState state(*settings);
        // The flag comes from the entry in the settings file when the state is built.
        EXPECT_EQ(state.geminiProvider()->config().hasStabilityApiKey, stored);
        state.updateGeminiConfig(u"g-key"_s, GeminiModel::twoflashnew);
        // The flag survives the rebuild that an update causes.
        EXPECT_EQ(state.geminiProvider()->config().hasStabilityApiKey, stored);
    }
}
