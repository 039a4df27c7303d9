/*
 * Unit tests for AppSettings, which keeps plain settings in an INI file read through QSettings and
 * the API keys in a credential store. Each test builds the object with open(), over a file in a
 * temporary folder and a MemoryCredentialStore that open() can prefill. It then checks the
 * getters, the file read back directly with QSettings, or the store's entries. Several tests write
 * the file directly before open() to set up earlier state, and many reopen afterwards to show that
 * values survive in a new object. m_store points at the store owned by the latest object, so it is
 * only valid while that object lives.
 */
#include "core/appsettings.h"
#include "desktop/credentialstore.h"
#include "foundation/limits.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>

#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace {

// A recognisable key text; the tests check that it reaches the keyring but never the settings file
// or a reported problem.
const QString secret = u"sk-test-7f3a9c1e-DO-NOT-LEAK"_s;

class AppSettingsTest : public ::testing::Test
{
protected:
    // The file sits one folder below the temporary folder, so a test can remove that folder and
    // put a plain file of the same name in its place.
    QString path() const { return m_dir.path() + u"/Quillwright/Quillwright.conf"_s; }

    // A settings object over the file and a memory keyring pre-filled with `entries`.
    std::unique_ptr<AppSettings> open(QHash<QString, QString> entries = {}, bool persistent = true)
    {
        auto store = std::make_unique<MemoryCredentialStore>();
        // A store that is not persistent makes keysArePersistent() report false, as the test
        // without a keyring checks.
        store->setPersistent(persistent);
        // Entries are written before AppSettings takes the store, so the new object already finds
        // them in the keyring.
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            store->write(it.key(), it.value());
        // The raw pointer is kept before ownership moves into AppSettings; each open() replaces it
        // with the newest store.
        m_store = store.get();
        return std::make_unique<AppSettings>(path(), std::move(store));
    }

    QByteArray fileContents() const
    {
        QFile file(path());
        // A missing or unreadable file gives an empty array, so a check that the file does not
        // contain some text passes when there is no file at all.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Each fixture gets its own folder, removed with it, so no settings carry over between tests.
    QTemporaryDir m_dir;
    MemoryCredentialStore *m_store = nullptr;
};

} // namespace

// With nothing stored, the optional organization and project are nullopt, not empty texts.
TEST_F(AppSettingsTest, EmptyStoreGivesDefaults)
{
    auto settings = open();
    EXPECT_EQ(settings->geminiApiKey(), QString());
    EXPECT_EQ(settings->openAIApiKey(), QString());
    EXPECT_EQ(settings->geminiModel(), GeminiModel::twoflash);
    EXPECT_EQ(settings->openAIBaseURL(), u"https://api.openai.com/v1"_s);
    EXPECT_EQ(settings->openAIModel(), u"gpt-4o"_s);
    EXPECT_EQ(settings->openAIOrganization(), std::nullopt);
    EXPECT_EQ(settings->openAIProject(), std::nullopt);
    EXPECT_EQ(settings->currentProvider(), u"gemini"_s);
    EXPECT_EQ(settings->shortcutText(), u"\u2325 Space"_s);
    EXPECT_FALSE(settings->hasCompletedOnboarding());
    EXPECT_TRUE(settings->customQuickActions().isEmpty());
}

TEST_F(AppSettingsTest, WrittenFieldsPersistAtOnce)
{
    {
        auto settings = open();
        settings->setGeminiModel(GeminiModel::twoproExp);
        settings->setOpenAIBaseURL(u"http://127.0.0.1:9/v1"_s);
        settings->setOpenAIModel(u"llama3"_s);
        settings->setOpenAIOrganization(u"org-1"_s);
        // An empty project is still a set value; only nullopt removes the key.
        settings->setOpenAIProject(u""_s);
        settings->setCurrentProvider(u"openai"_s);
        settings->setHasCompletedOnboarding(true);
        settings->setCustomQuickActions({u"Make it rhyme"_s});
        // Read straight from the file while the writer is still alive: the set wrote it.
        QSettings direct(path(), QSettings::IniFormat);
        // The enum is stored as its model name text, not as a number.
        EXPECT_EQ(direct.value(u"gemini_model"_s).toString(), u"gemini-2.0-pro-exp-02-05"_s);
        EXPECT_EQ(direct.value(u"current_provider"_s).toString(), u"openai"_s);
    }
    // The writer is gone, so this object can only read what reached the file.
    auto settings = open();
    EXPECT_EQ(settings->geminiModel(), GeminiModel::twoproExp);
    EXPECT_EQ(settings->openAIBaseURL(), u"http://127.0.0.1:9/v1"_s);
    EXPECT_EQ(settings->openAIModel(), u"llama3"_s);
    EXPECT_EQ(settings->openAIOrganization(), u"org-1"_s);
    EXPECT_EQ(settings->openAIProject(), u""_s); // "" is stored, not removed
    EXPECT_EQ(settings->currentProvider(), u"openai"_s);
    EXPECT_TRUE(settings->hasCompletedOnboarding());
    EXPECT_EQ(settings->customQuickActions(), QStringList{u"Make it rhyme"_s});
}

TEST_F(AppSettingsTest, CustomPromptListsOfAnyLengthRoundTrip)
{
    // The cases cover an empty list, one element, an element holding a comma, and several
    // elements; the comma case checks that a separator inside an element survives intact.
    const QList<QStringList> cases{{}, {u"one"_s}, {u"a, b"_s, u"c"_s}, {u"x"_s, u"y"_s, u"z"_s}};
    for (const QStringList &prompts : cases) {
        // Each case writes with one object and reads with a fresh one, so the value read back
        // comes from the file.
        open()->setCustomQuickActions(prompts);
        EXPECT_EQ(open()->customQuickActions(), prompts);
    }
}

TEST_F(AppSettingsTest, StoredPromptsPastTheBoundsAreLeftOutWithANoticeAndKeptInAFileOfTheirOwn)
{
    // More prompts than the panel holds, with an over-long one among them and more past the end.
    QStringList stored;
    // One character over the limit, so this prompt is left out for its length even though it sits
    // early in the list.
    const QString tooLong(Limits::customPromptCharacters + 1, u'x');
    // With the limit at 100, as the expected notice states, this writes 120 numbered prompts plus
    // the long one, 121 in all.
    for (int i = 0; i < Limits::maxCustomPrompts + 20; ++i) {
        stored << u"prompt %1"_s.arg(i);
        if (i == 3)
            stored << tooLong;
    }
    {
        QSettings direct(path(), QSettings::IniFormat);
        direct.setValue(u"custom_quick_actions"_s, stored);
    }
    // The long prompt at index 4 is skipped, and the first 100 that fit are kept: indices 0 to 3
    // and 5 to 100, which are prompts 0 through 99.
    QStringList shown = stored.mid(0, 4) + stored.mid(5, Limits::maxCustomPrompts - 4);
    // The left-out list keeps the stored order: the long prompt first, then indices 101 to 120
    // (prompts 100 through 119), 21 in all.
    const QStringList leftOut = QStringList{tooLong} + stored.mid(Limits::maxCustomPrompts + 1);
    // This guards the arithmetic: 100 shown plus 21 left out equals the 121 stored.
    ASSERT_EQ(shown.size() + leftOut.size(), stored.size());

    // Started before open() so that any message logged while the list loads is recorded.
    LogCapture log;
    auto settings = open();
    EXPECT_EQ(settings->customQuickActions(), shown);
    EXPECT_EQ(settings->customQuickActionsLeftOut(), leftOut.size());
    // Moved, whole and in order, to a file of their own beside the settings file.
    const QString kept = settings->customQuickActionsLeftOutFile();
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(QFileInfo(kept).path(), QFileInfo(path()).path());
    QFile keptFile(kept);
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    // The kept file is a JSON array of the left-out texts, compared element by element and in
    // order.
    EXPECT_EQ(QJsonDocument::fromJson(keptFile.readAll()).array().toVariantList(), QVariant(leftOut).toList());
    const QString notice = settings->customQuickActionsNotice();
    // The count in the notice is the 21 left out; the 100 is the limit.
    EXPECT_TRUE(notice.startsWith(u"21 stored custom prompts are not shown: the panel holds at most 100 prompts"_s))
        << notice.toStdString();
    EXPECT_TRUE(notice.endsWith(u"They were moved to "_s + kept + u"."_s)) << notice.toStdString();
    // Both filters must match the same line, so the count, the total and the kept path are logged
    // together.
    EXPECT_FALSE(log.lines()
                     .filter(u"Custom prompts: 21 of 121 stored prompts left out"_s)
                     .filter(u"they are kept in "_s + kept)
                     .isEmpty());

    // From then on the settings file holds the shown list alone, and a change of it writes just that.
    shown.removeFirst();
    // Dropping the first shown prompt leaves 99, and writing them replaces the stored 121 with
    // just those.
    settings->setCustomQuickActions(shown);
    EXPECT_EQ(QSettings(path(), QSettings::IniFormat).value(u"custom_quick_actions"_s).toStringList(), shown);
    // A reopened object finds nothing past the bounds, so it has no count, no notice and makes no
    // new file.
    auto reopened = open();
    EXPECT_EQ(reopened->customQuickActions(), shown);
    EXPECT_EQ(reopened->customQuickActionsLeftOut(), 0);
    EXPECT_TRUE(reopened->customQuickActionsNotice().isEmpty());
}

TEST_F(AppSettingsTest, SettingNothingRemovesOptionalKeys)
{
    auto settings = open();
    settings->setOpenAIOrganization(u"org"_s);
    settings->setOpenAIProject(u"proj"_s);
    // Passing nullopt removes the key from the file, unlike an empty text, which stays stored.
    settings->setOpenAIOrganization(std::nullopt);
    settings->setOpenAIProject(std::nullopt);
    QSettings direct(path(), QSettings::IniFormat);
    EXPECT_FALSE(direct.contains(u"openai_organization"_s));
    EXPECT_FALSE(direct.contains(u"openai_project"_s));
}

TEST_F(AppSettingsTest, UnknownModelGivesTwoflashAndStaysStored)
{
    {
        QSettings direct(path(), QSettings::IniFormat);
        // A model name that has no matching enum value.
        direct.setValue(u"gemini_model"_s, u"gemini-9-ultra"_s);
    }
    auto settings = open();
    // Reading falls back to the default without rewriting the file, so the unknown value stays for
    // a later reader.
    EXPECT_EQ(settings->geminiModel(), GeminiModel::twoflash);
    QSettings direct(path(), QSettings::IniFormat);
    EXPECT_EQ(direct.value(u"gemini_model"_s).toString(), u"gemini-9-ultra"_s);
}

TEST_F(AppSettingsTest, TheShortcutEntryIsForTheNextStart)
{
    auto settings = open();
    // The entry is written for the next start; this object's shortcutText() keeps the value it
    // loaded.
    settings->writeShortcutEntry(u"Ctrl+K"_s);
    EXPECT_EQ(settings->shortcutText(), u"\u2325 Space"_s);
    EXPECT_EQ(open()->shortcutText(), u"Ctrl+K"_s);
}

// A settings file that cannot be written, and a keyring that refuses: both are reported by the
// wait for the stored state, until a later write succeeds.
TEST_F(AppSettingsTest, WhatCouldNotBeStoredIsReported)
{
    auto settings = open();
    settings->setOpenAIModel(u"llama3"_s);
    // Baseline: after a successful write there is nothing to report.
    EXPECT_TRUE(QCoro::waitFor(settings->waitUntilStored()).isEmpty());

    // The folder of the file is taken by a plain file: nothing can be written there, even by root.
    const QString folder = QFileInfo(path()).path();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        // Closing the file at the end of this scope leaves an empty plain file where the folder
        // was.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    settings->setOpenAIModel(u"mistral"_s);
    // The keyring fails the key write that follows, while the model write goes to the blocked
    // file.
    m_store->setFailure(u"The keyring is locked"_s);
    settings->setGeminiApiKey(secret);
    // The problems come in a fixed order, the file first and then the keyring.
    const QStringList problems = QCoro::waitFor(settings->waitUntilStored());
    ASSERT_EQ(problems.size(), 2) << problems.join(u" | "_s).toStdString();
    EXPECT_EQ(problems.at(0), u"The settings could not be written to %1."_s.arg(path()));
    EXPECT_EQ(problems.at(1), u"The keyring did not store the change: The keyring is locked"_s);
    // The message names the failure but never carries the key text.
    EXPECT_FALSE(problems.join(u' ').contains(secret));
    // Still unstored: reported again.
    EXPECT_EQ(QCoro::waitFor(settings->waitUntilStored()).size(), 1);

    // Writable again: the next write of the entry clears it, also though QSettings keeps its error.
    ASSERT_TRUE(QFile::remove(folder));
    // No key is written again after this, yet the final report below is empty.
    m_store->setFailure({});
    settings->setOpenAIModel(u"mistral"_s);
    EXPECT_TRUE(QCoro::waitFor(settings->waitUntilStored()).isEmpty());
    // The folder is back, and the file holds the rewritten model.
    EXPECT_TRUE(fileContents().contains("openai_model=mistral"));
}

TEST_F(AppSettingsTest, KeysGoToTheKeyringNeverTheFile)
{
    auto settings = open();
    settings->setGeminiApiKey(secret);
    settings->setOpenAIApiKey(secret + u"2"_s);
    // This writes to the file, so the secret check below reads a real file and not the empty
    // result of a missing one.
    settings->setCurrentProvider(u"gemini"_s);
    // Entries are looked up by the names AppSettings exposes, one for each service.
    EXPECT_EQ(m_store->entries().value(AppSettings::geminiKeyName), secret);
    EXPECT_EQ(m_store->entries().value(AppSettings::openAIKeyName), secret + u"2"_s);
    EXPECT_FALSE(fileContents().contains(secret.toUtf8()));
}

TEST_F(AppSettingsTest, LegacyPlainKeyIsReadThenMovedOnNextSet)
{
    {
        QSettings direct(path(), QSettings::IniFormat);
        // A key left in the file itself under its plain entry name.
        direct.setValue(u"gemini_api_key"_s, u"legacy-key"_s);
    }
    auto settings = open();
    // With the keyring empty, the getter falls back to the key in the file.
    EXPECT_EQ(settings->geminiApiKey(), u"legacy-key"_s);
    EXPECT_TRUE(fileContents().contains("legacy-key")); // untouched until set
    settings->setGeminiApiKey(u"new-key"_s);
    // Setting the key moves it: the keyring gets the new value, and the file loses both the old
    // value and its entry.
    EXPECT_FALSE(fileContents().contains("legacy-key"));
    EXPECT_FALSE(fileContents().contains("gemini_api_key"));
    EXPECT_EQ(m_store->entries().value(AppSettings::geminiKeyName), u"new-key"_s);
}

TEST_F(AppSettingsTest, KeyringEntryWinsOverLegacyKey)
{
    {
        QSettings direct(path(), QSettings::IniFormat);
        direct.setValue(u"openai_api_key"_s, u"legacy"_s);
    }
    // Both the keyring and the file hold a key; the keyring's value is returned.
    EXPECT_EQ(open({{AppSettings::openAIKeyName, u"from-keyring"_s}})->openAIApiKey(), u"from-keyring"_s);
}

TEST_F(AppSettingsTest, ResetRemovesFileAndKeysButKeepsMemory)
{
    auto settings = open({{AppSettings::geminiKeyName, u"g"_s}, {AppSettings::openAIKeyName, u"o"_s}});
    settings->setOpenAIModel(u"mistral"_s);
    settings->setCurrentProvider(u"openai"_s);
    ASSERT_TRUE(QFile::exists(path()));
    settings->resetAllSettings();
    // Reset deletes the file and empties the keyring, but the object keeps its loaded values in
    // memory, as the checks that follow show.
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_TRUE(m_store->entries().isEmpty());
    EXPECT_EQ(settings->openAIModel(), u"mistral"_s);
    EXPECT_EQ(settings->geminiApiKey(), u"g"_s);
    QSettings direct(path(), QSettings::IniFormat);
    // QSettings over the deleted path finds no keys, so nothing was written back after the reset.
    EXPECT_TRUE(direct.allKeys().isEmpty());
    // A later set writes its key again.
    settings->setOpenAIModel(u"phi"_s);
    // A set after the reset recreates the file with that entry, and a fresh object reads it.
    EXPECT_EQ(open()->openAIModel(), u"phi"_s);
}

TEST_F(AppSettingsTest, WithoutKeyringKeysStayInMemoryOnly)
{
    // A store that is not persistent stands for having no keyring.
    auto settings = open({}, /*persistent=*/false);
    EXPECT_FALSE(settings->keysArePersistent());
    settings->setOpenAIApiKey(secret);
    // The key can still be read from this object, and it is still kept out of the file.
    EXPECT_EQ(settings->openAIApiKey(), secret);
    EXPECT_FALSE(fileContents().contains(secret.toUtf8()));
}

// Only whether the file holds a text under the image service's key is read; the provider is told that,
// never the key.
TEST_F(AppSettingsTest, StabilityKeyIsReadForItsPresenceOnly)
{
    struct Case
    {
        const char *name;
        // nullopt means no entry at all, which differs from an entry holding an empty text.
        std::optional<QVariant> stored;
        bool present;
    } cases[] = {
        {"absent", std::nullopt, false},
        {"empty", QVariant(QString()), false},
        {"text", QVariant(secret), true},
        {"number", QVariant(42), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no file, so a key from an earlier case cannot carry over.
        QFile::remove(path());
        {
            QSettings file(path(), QSettings::IniFormat);
            if (c.stored)
                file.setValue(u"stability_api_key"_s, *c.stored);
            // This entry is written in every case, so the file exists even in the absent case.
            file.setValue(u"gemini_model"_s, u"gemini-2.0-flash"_s);
        }
        auto settings = open();
        // In the number case, 42 is written to the INI file as text, so it counts as present.
        EXPECT_EQ(settings->hasStabilityApiKey(), c.present);
    }
}
