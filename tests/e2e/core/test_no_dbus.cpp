// No D-Bus session at all: no keyring can be reached.
#include "core/appsettings.h"
#include "desktop/credentialstore.h"
#include "e2esupport.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
// A distinctive key, so that any copy of it in the log or the settings file shows up in a plain
// substring search.
const QString secret = u"sk-no-dbus-51ab-DO-NOT-LEAK"_s;
const QString warningStart = u"Warning: No keyring is reachable"_s;
} // namespace

// With no keyring reachable, a key set through AppSettings is readable for the rest of the run,
// but it is never written to the settings file and is gone after a restart; a warning says so
// without quoting the key.
TEST(NoDbusTest, KeysAreKeptForTheRunOnlyWithAWarning)
{
    QTemporaryDir dir;
    const QString path = dir.path() + u"/Quillwright.conf"_s;
    LogCapture log;
    QElapsedTimer clock;
    // The clock bounds the constructor: reaching for the absent keyring must fail within 5000 ms,
    // not wait.
    clock.start();
    AppSettings settings(path, CredentialStore::createDefault());
    EXPECT_LT(clock.elapsed(), 5000) << "a missing keyring must not hold up the start";
    EXPECT_FALSE(settings.keysArePersistent());
    settings.setOpenAIApiKey(secret);
    settings.setCurrentProvider(u"openai"_s);
    EXPECT_EQ(settings.openAIApiKey(), secret);

    bool warned = false;
    // Every captured line is checked for the key, and at least one line must begin with the
    // warning.
    for (const QString &line : log.lines()) {
        warned = warned || line.startsWith(warningStart);
        EXPECT_FALSE(line.contains(secret));
    }
    EXPECT_TRUE(warned);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(secret.toUtf8()));

    // A second AppSettings on the same file stands for a restart; its key is empty because the key
    // lived only in the first object.
    AppSettings restarted(path, CredentialStore::createDefault());
    EXPECT_TRUE(restarted.openAIApiKey().isEmpty());
}

TEST(NoDbusTest, AppStartsAndQuitsWithoutAnyKeyring)
{
    E2E::AppProcess app;
    // With no key surviving, the app logs both the keyring warning and the missing-keys warning,
    // and terminate returning 0 means a clean exit.
    ASSERT_TRUE(app.waitForLineContaining(warningStart)) << app.allOutput().constData();
    ASSERT_TRUE(app.waitForLine(u"Warning: No API keys configured."_s));
    EXPECT_EQ(app.terminate(), 0);
}
