// Settings through the real settings file and the session's real gnome-keyring.
#include "core/appsettings.h"
#include "desktop/credentialstore.h"
#include "e2esupport.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString geminiSecret = u"AIza-e2e-gemini-4c1d-DO-NOT-LEAK"_s;
const QString openAISecret = u"sk-e2e-openai-9b7e-DO-NOT-LEAK"_s;

// What the keyring holds for one entry, asked of it through secret-tool.
QString keyringEntry(const QString &name)
{
    // secret-tool looks the entry up by the server and user attributes the tests expect the keys
    // to be stored under; a failed lookup, such as for an absent entry, yields an empty string.
    const auto result = E2E::run(u"secret-tool"_s, {u"lookup"_s, u"server"_s, u"Quillwright"_s, u"user"_s, name});
    return result.exitCode == 0 ? QString::fromUtf8(result.out) : QString();
}

// Each test starts from an empty keyring: the session's keyring outlives single tests.
class SettingsKeyringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both key entries are cleared before each test, so one test's writes cannot satisfy
        // another test's lookups.
        for (const QString &name : {u"gemini_api_key"_s, u"openai_api_key"_s})
            E2E::run(u"secret-tool"_s, {u"clear"_s, u"server"_s, u"Quillwright"_s, u"user"_s, name});
    }
};

// Each call builds a fresh AppSettings on the file with the default credential store, so a second
// call stands for a restart of the application.
std::unique_ptr<AppSettings> openSettings(const QString &path)
{
    return std::make_unique<AppSettings>(path, CredentialStore::createDefault());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST_F(SettingsKeyringTest, KeysLiveInTheKeyringAndSurviveARestart)
{
    QTemporaryDir dir;
    const QString path = dir.path() + u"/Quillwright.conf"_s;
    LogCapture log;
    {
        // The inner scope destroys this object before the keyring is read and the restart is made.
        auto settings = openSettings(path);
        ASSERT_TRUE(settings->keysArePersistent());
        EXPECT_TRUE(settings->geminiApiKey().isEmpty());
        settings->setGeminiApiKey(geminiSecret);
        settings->setOpenAIApiKey(openAISecret);
        // The model is a plain setting, so it must come back from the file, unlike the keys.
        settings->setOpenAIModel(u"llama3"_s);
        // The keyring writes may still be pending after the setters return, so the test waits up
        // to 10 s for them before looking.
        ASSERT_TRUE(settings->credentials().waitForPendingWrites(10s));
    }
    EXPECT_EQ(keyringEntry(u"gemini_api_key"_s), geminiSecret);
    EXPECT_EQ(keyringEntry(u"openai_api_key"_s), openAISecret);

    auto restarted = openSettings(path);
    EXPECT_EQ(restarted->geminiApiKey(), geminiSecret);
    EXPECT_EQ(restarted->openAIApiKey(), openAISecret);
    EXPECT_EQ(restarted->openAIModel(), u"llama3"_s);

    // Neither key may appear in the settings file or in any log line.
    const QByteArray file = readFile(path);
    EXPECT_FALSE(file.contains(geminiSecret.toUtf8()));
    EXPECT_FALSE(file.contains(openAISecret.toUtf8()));
    for (const QString &line : log.lines()) {
        EXPECT_FALSE(line.contains(geminiSecret));
        EXPECT_FALSE(line.contains(openAISecret));
    }
}

TEST_F(SettingsKeyringTest, LegacyPlainKeyMovesToTheKeyringOnNextSet)
{
    QTemporaryDir dir;
    const QString path = dir.path() + u"/Quillwright.conf"_s;
    {
        // QSettings writes the key straight into the file in INI format, bypassing the credential
        // store.
        QSettings direct(path, QSettings::IniFormat);
        direct.setValue(u"openai_api_key"_s, u"legacy-plain-key"_s);
    }
    auto settings = openSettings(path);
    EXPECT_EQ(settings->openAIApiKey(), u"legacy-plain-key"_s);
    // Setting a new key moves it into the keyring, and both the old value and its entry name leave
    // the file.
    settings->setOpenAIApiKey(openAISecret);
    ASSERT_TRUE(settings->credentials().waitForPendingWrites(10s));
    EXPECT_FALSE(readFile(path).contains("legacy-plain-key"));
    EXPECT_FALSE(readFile(path).contains("openai_api_key"));
    EXPECT_EQ(keyringEntry(u"openai_api_key"_s), openAISecret);
}

TEST_F(SettingsKeyringTest, ResetRemovesFileAndKeyringEntriesButKeepsMemory)
{
    QTemporaryDir dir;
    const QString path = dir.path() + u"/Quillwright.conf"_s;
    auto settings = openSettings(path);
    settings->setGeminiApiKey(geminiSecret);
    settings->setOpenAIApiKey(openAISecret);
    settings->setCurrentProvider(u"openai"_s);
    ASSERT_TRUE(settings->credentials().waitForPendingWrites(10s));
    ASSERT_EQ(keyringEntry(u"gemini_api_key"_s), geminiSecret);

    // resetAllSettings deletes the file and both keyring entries, but this object keeps its values
    // in memory, as the checks below show.
    settings->resetAllSettings();
    ASSERT_TRUE(settings->credentials().waitForPendingWrites(10s));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(keyringEntry(u"gemini_api_key"_s).isEmpty());
    EXPECT_TRUE(keyringEntry(u"openai_api_key"_s).isEmpty());
    EXPECT_EQ(settings->geminiApiKey(), geminiSecret);
    EXPECT_EQ(settings->currentProvider(), u"openai"_s);

    // A fresh object on the deleted file starts from the defaults: no key, and gemini as the
    // provider.
    auto restarted = openSettings(path);
    EXPECT_TRUE(restarted->geminiApiKey().isEmpty());
    EXPECT_EQ(restarted->currentProvider(), u"gemini"_s);
}
