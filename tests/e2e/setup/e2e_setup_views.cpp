// The setup views on a real desktop: a real X server and window manager, the real keyring
// (gnome-keyring over the session bus) and AT-SPI, driven as a screen reader would. The views run
// in this process, wired through their hooks to a small stand-in for the window manager, so the
// flow can be checked before and apart from the application shell.
#include "core/appsettings.h"
#include "core/appstate.h"
#include "core/viewfactories.h"
#include "core/windowmanager.h"
#include "desktop/credentialstore.h"
#include "e2esupport.h"
#include "providers/openaiprovider.h"
#include "setup/onboardingview.h"
#include "setup/settingsview.h"
#include "setup/setuphooks.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>
#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString testKey = u"sk-e2e-51f0-SETUP-DO-NOT-LEAK"_s;
const QString appName = u"quillwright-setup-e2e"_s;
const QString serverBaseURL = u"http://127.0.0.1:18080/v1"_s;

bool atspi(const QStringList &args)
{
    return E2E::atspi(QStringList{u"--app"_s, appName} + args);
}

QString settingsPath()
{
    return AppSettings::defaultFilePath();
}

// The window manager wired to the setup views as the application wires it, with views over the
// test's own settings.
class SetupWindows
{
public:
    explicit SetupWindows(AppSettings &settings)
    {
        m_hooks = SetupHooks::forWindowManager(m_manager);
        m_hooks.openUrl = [](const QUrl &) {};
        ViewFactories factories = ViewFactories::placeholders();
        factories.settings = [&settings, hooks = m_hooks](AppState &state, bool onlyApiSetup) -> QWidget * {
            return new SettingsView(state, settings, onlyApiSetup, hooks);
        };
        m_manager.setViewFactories(factories);
    }

    WindowManager m_manager;
    SetupHooks m_hooks;
};

// Presses the push button named `name`, where a window may carry the same name.
bool pressButton(const QString &name)
{
    const QString script = qEnvironmentVariable("QW_SOURCE_DIR") + u"/tests/e2e/setup/setup_atspi.py"_s;
    const E2E::CommandResult result =
        E2E::run(u"/usr/bin/python3"_s, {script, u"--app"_s, appName, u"press-button"_s, name}, 30s);
    if (result.exitCode != 0)
        qWarning("press_button %s failed: %s", qPrintable(name), result.err.constData());
    return result.exitCode == 0;
}

bool windowShown(const QString &title)
{
    return E2E::run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^"_s + title + u"$"_s}).exitCode
        == 0;
}

TEST(SetupViewsE2E, FirstRunStoresTheKeyInTheKeyringAndNotInTheSettingsFile)
{
    QCoreApplication::setApplicationName(appName);
    // Only the provider choice is stored before the first run: the setup form then shows the
    // OpenAI-compatible section.
    {
        QSettings seed(settingsPath(), QSettings::IniFormat);
        seed.setValue(u"current_provider"_s, u"openai"_s);
    }
    LogCapture log;
    {
        AppSettings settings(settingsPath(), CredentialStore::createDefault());
        ASSERT_TRUE(settings.keysArePersistent()) << "the session's keyring must be reachable";
        AppState state(settings);
        SetupWindows windows(settings);

        QPointer<QWidget> onboarding =
            OnboardingView::showIfNeeded(state, settings, windows.m_manager, windows.m_hooks);
        ASSERT_TRUE(onboarding);
        ASSERT_TRUE(E2E::waitUntil([] { return windowShown(u"Welcome to Quillwright"_s); }, 10s));
        ASSERT_TRUE(atspi({u"press"_s, u"Next"_s}));
        ASSERT_TRUE(atspi({u"wait"_s, u"Open Permissions Help"_s}));
        ASSERT_TRUE(atspi({u"press"_s, u"Next"_s}));
        ASSERT_TRUE(atspi({u"wait"_s, u"Shortcut"_s}));
        ASSERT_TRUE(atspi({u"press"_s, u"Finish"_s}));

        ASSERT_TRUE(atspi({u"wait"_s, u"Complete Setup"_s}));
        EXPECT_TRUE(E2E::waitUntil([] { return windowShown(u"Complete Setup"_s); }, 10s));
        EXPECT_TRUE(E2E::waitUntil([&] { return onboarding.isNull(); }, 5s)) << "the onboarding window closes";
        ASSERT_TRUE(atspi({u"fill"_s, u"API Key (Optional for Local)"_s, testKey}));
        ASSERT_TRUE(atspi({u"fill"_s, u"Base URL (e.g., OpenAI or Local)"_s, serverBaseURL}));
        ASSERT_TRUE(pressButton(u"Complete Setup"_s));
        EXPECT_TRUE(atspi({u"gone"_s, u"Complete Setup"_s}));
        EXPECT_TRUE(E2E::waitUntil([&] { return windows.m_manager.trackedWindowCount() == 0; }, 5s));
        ASSERT_TRUE(settings.credentials().waitForPendingWrites(10s));

        EXPECT_EQ(state.openAIProvider()->config().apiKey, testKey);
        EXPECT_EQ(state.openAIProvider()->config().baseURL, serverBaseURL);
        EXPECT_EQ(state.activeProvider(), state.openAIProvider());
    }

    // The keyring holds the key; the settings file does not.
    const E2E::CommandResult lookup =
        E2E::run(u"secret-tool"_s, {u"lookup"_s, u"server"_s, u"Quillwright"_s, u"user"_s, u"openai_api_key"_s});
    EXPECT_EQ(lookup.exitCode, 0) << lookup.err.constData();
    EXPECT_EQ(QString::fromUtf8(lookup.out).trimmed(), testKey);
    QFile file(settingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    EXPECT_FALSE(contents.contains(testKey.toUtf8()));
    EXPECT_TRUE(contents.contains("has_completed_onboarding=true"));
    EXPECT_FALSE(log.lines().join(u'\n').contains(testKey));

    // The next start reads the key back from the keyring and shows no onboarding.
    AppSettings restarted(settingsPath(), CredentialStore::createDefault());
    EXPECT_EQ(restarted.openAIApiKey(), testKey);
    EXPECT_EQ(restarted.openAIBaseURL(), serverBaseURL);
    AppState state(restarted);
    EXPECT_EQ(state.openAIProvider()->config().apiKey, testKey);
    WindowManager manager;
    EXPECT_EQ(OnboardingView::showIfNeeded(state, restarted, manager, SetupHooks::forWindowManager(manager)), nullptr);
}

} // namespace

namespace {

// Makes `path` unwritable for this user, root included: no write permission, or the immutable
// flag where permissions do not bind. False when neither holds.
bool makeReadOnly(const QString &path)
{
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const auto writable = [&] {
        QFile probe(path);
        return probe.open(QIODevice::ReadWrite | QIODevice::Append);
    };
    if (!writable())
        return true;
    E2E::run(u"chattr"_s, {u"+i"_s, path});
    return !writable();
}

void makeWritable(const QString &path)
{
    E2E::run(u"chattr"_s, {u"-i"_s, path});
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

// A save that cannot be stored is shown in the window, which stays open with the values entered:
// a read-only settings file, and a keyring whose daemon has gone.
TEST(SetupViewsE2E, SaveFailuresKeepTheSettingsWindowOpen)
{
    QCoreApplication::setApplicationName(appName);
    {
        QSettings seed(settingsPath(), QSettings::IniFormat);
        seed.setValue(u"current_provider"_s, u"openai"_s);
        seed.setValue(u"has_completed_onboarding"_s, true);
    }
    AppSettings settings(settingsPath(), CredentialStore::createDefault());
    ASSERT_TRUE(settings.keysArePersistent()) << "the session's keyring must be reachable";
    AppState state(settings);
    LogCapture log;
    const auto saveAndExpectError = [&](const QString &error) {
        QWidget window;
        window.setWindowTitle(u"Settings"_s);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new SettingsView(state, settings, false));
        window.resize(500, 450);
        window.show();
        ASSERT_TRUE(E2E::waitUntil([] { return windowShown(u"Settings"_s); }, 10s));
        ASSERT_TRUE(atspi({u"fill"_s, u"API Key (Optional for Local)"_s, testKey}));
        ASSERT_TRUE(pressButton(u"Save & Close"_s));
        ASSERT_TRUE(atspi({u"--timeout"_s, u"15"_s, u"wait"_s, error})) << log.lines().join(u'\n').toStdString();
        EXPECT_TRUE(window.isVisible()) << "the window stays open";
        EXPECT_TRUE(windowShown(u"Settings"_s));
        bool kept = false;
        for (QLineEdit *edit : window.findChildren<QLineEdit *>())
            kept = kept || edit->text() == testKey;
        EXPECT_TRUE(kept) << "the values stay";
    };

    // A read-only settings file.
    if (makeReadOnly(settingsPath())) {
        saveAndExpectError(u"Error: The settings could not be written to %1."_s.arg(settingsPath()));
        makeWritable(settingsPath());
    } else {
        ADD_FAILURE() << "the settings file could not be made read-only";
    }

    // The keyring daemon gone.
    const qint64 keyring = qEnvironmentVariable("QW_KEYRING_PID").toLongLong();
    ASSERT_GT(keyring, 0) << "the session names its keyring daemon";
    ASSERT_EQ(::kill(pid_t(keyring), SIGKILL), 0);
    E2E::waitUntil([&] { return ::kill(pid_t(keyring), 0) != 0; }, 5s);
    {
        QWidget window;
        window.setWindowTitle(u"Settings"_s);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new SettingsView(state, settings, false));
        window.resize(500, 450);
        window.show();
        ASSERT_TRUE(E2E::waitUntil([] { return windowShown(u"Settings"_s); }, 10s));
        ASSERT_TRUE(atspi({u"fill"_s, u"API Key (Optional for Local)"_s, testKey + u"-2"_s}));
        ASSERT_TRUE(pressButton(u"Save & Close"_s));
        // The keyring refuses or does not answer; either way the window says so and stays.
        ASSERT_TRUE(E2E::waitUntil(
            [&] {
                const QStringList lines = log.lines();
                return std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
                    return line.startsWith(u"Error saving settings: The keyring did not"_s);
                });
            },
            15s))
            << log.lines().join(u'\n').toStdString();
        // What the failed save queued (a close, too, if it wrongly did one) runs in these turns.
        drainEvents();
        EXPECT_TRUE(window.isVisible()) << "the window stays open";
        EXPECT_TRUE(windowShown(u"Settings"_s));
        bool kept = false;
        for (QLineEdit *edit : window.findChildren<QLineEdit *>())
            kept = kept || edit->text() == testKey + u"-2"_s;
        EXPECT_TRUE(kept) << "the values stay";
    }
    EXPECT_FALSE(log.lines().join(u'\n').contains(testKey));
}
