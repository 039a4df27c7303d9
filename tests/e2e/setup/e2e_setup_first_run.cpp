// The first run of the application on a real desktop: the onboarding shows at start, hands over
// to "Complete Setup", the key entered there goes to the keyring (never to the settings file),
// a chat request then reaches an OpenAI-compatible test server with that key, and after a restart
// no onboarding shows and the key comes back from the keyring.
#include "e2esupport.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString testKey = u"sk-e2e-9c2e-FIRST-RUN-DO-NOT-LEAK"_s;
// How long the application may take to show its first window after it starts.
constexpr auto startTimeout = 20s;
// How long a chat request may take to reach the test server after Return.
constexpr auto requestTimeout = 20s;
// Between the two Shift presses of a double tap (one xdotool run, so that starting a program
// on a loaded machine does not stretch it): well inside the tap window.
const QString tapGapMs = u"100"_s;

// A local stand-in for an OpenAI-compatible endpoint: records the Authorization header of every
// chat-completions request and answers with a fixed reply.
class TestServer
{
public:
    TestServer()
    {
        m_server.Post("/v1/chat/completions", [this](const httplib::Request &request, httplib::Response &response) {
            {
                std::lock_guard lock(m_mutex);
                m_authorizations.push_back(request.get_header_value("Authorization"));
            }
            response.set_content(
                R"({"id":"chatcmpl-1","object":"chat.completion","choices":[{"index":0,)"
                R"("message":{"role":"assistant","content":"Hello from the test server."},"finish_reason":"stop"}]})",
                "application/json");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~TestServer()
    {
        m_server.stop();
        m_thread.join();
    }
    QString baseURL() const { return u"http://127.0.0.1:%1/v1"_s.arg(m_port); }
    std::vector<std::string> authorizations() const
    {
        std::lock_guard lock(m_mutex);
        return m_authorizations;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_authorizations;
};

bool atspi(const QStringList &args)
{
    return E2E::atspi(args);
}

bool setupAtspi(const QString &command, const QString &name)
{
    const QString script = qEnvironmentVariable("QW_SOURCE_DIR") + u"/tests/e2e/setup/setup_atspi.py"_s;
    const E2E::CommandResult result = E2E::run(u"/usr/bin/python3"_s, {script, command, name}, 30s);
    if (result.exitCode != 0)
        qWarning("setup_atspi %s %s failed: %s", qPrintable(command), qPrintable(name), result.err.constData());
    return result.exitCode == 0;
}

bool xdotool(const QStringList &args)
{
    return E2E::run(u"xdotool"_s, args).exitCode == 0;
}

QString settingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/Quillwright/Quillwright.conf"_s;
}

// A double tap of the left Shift key, a question typed into the popup, and Return.
void askThroughThePopup(const E2E::AppProcess &app)
{
    ASSERT_TRUE(xdotool({u"key"_s, u"--delay"_s, tapGapMs, u"Shift_L"_s, u"Shift_L"_s}));
    ASSERT_TRUE(atspi({u"wait"_s, u"Type your message..."_s}));
    // The popup takes the focus: the question is typed into its field as a person types it.
    ASSERT_TRUE(E2E::waitUntil(
        [&] {
            const QString active = QString::fromUtf8(E2E::run(u"xdotool"_s, {u"getactivewindow"_s}).out).trimmed();
            const E2E::CommandResult ours =
                E2E::run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(app.pid())});
            return !active.isEmpty() && QString::fromUtf8(ours.out).split(u'\n').contains(active);
        },
        10s))
        << "the popup did not take the focus";
    ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"40"_s, u"What does this app do?"_s}));
    ASSERT_TRUE(xdotool({u"key"_s, u"Return"_s}));
}

bool sawBearer(const TestServer &server, size_t count)
{
    const std::string expected = "Bearer " + testKey.toStdString();
    const auto seen = server.authorizations();
    return seen.size() >= count && seen[count - 1] == expected;
}

TEST(SetupFirstRunE2E, OnboardingToCompleteSetupToAChatWithTheKeyFromTheKeyring)
{
    TestServer server;
    // Only the provider choice is stored before the first run, so the setup form shows the
    // OpenAI-compatible section (it has no provider picker of its own).
    QDir().mkpath(QFileInfo(settingsPath()).path());
    {
        QSettings seed(settingsPath(), QSettings::IniFormat);
        seed.setValue(u"current_provider"_s, u"openai"_s);
    }

    {
        E2E::AppProcess app;
        ASSERT_TRUE(atspi({u"--timeout"_s, u"20"_s, u"wait"_s, u"Next"_s})) << "a first start shows the onboarding";
        ASSERT_TRUE(atspi({u"press"_s, u"Next"_s}));
        ASSERT_TRUE(atspi({u"wait"_s, u"Open Permissions Help"_s}));
        ASSERT_TRUE(atspi({u"press"_s, u"Next"_s}));
        ASSERT_TRUE(atspi({u"wait"_s, u"Shortcut"_s}));
        ASSERT_TRUE(setupAtspi(u"press-button"_s, u"Finish"_s));
        ASSERT_TRUE(atspi({u"wait"_s, u"Configure Your AI Provider"_s})) << "Finish opens \"Complete Setup\"";
        EXPECT_TRUE(atspi({u"gone"_s, u"Welcome to Quillwright"_s}));

        // By the keyboard alone: the form opens with the keys in the API key field, Tab goes on to
        // the base address (past "Get OpenAI Key"), Return there completes the setup.
        const auto keys = [](const QStringList &args) { return E2E::run(u"xdotool"_s, args).exitCode == 0; };
        ASSERT_TRUE(atspi({u"focused"_s, u"API Key (Optional for Local)"_s}));
        ASSERT_TRUE(keys({u"type"_s, u"--delay"_s, u"20"_s, testKey}));
        ASSERT_TRUE(keys({u"key"_s, u"--delay"_s, u"80"_s, u"Tab"_s}));
        ASSERT_TRUE(atspi({u"focused"_s, u"Get OpenAI Key"_s}));
        ASSERT_TRUE(keys({u"key"_s, u"--delay"_s, u"80"_s, u"Tab"_s}));
        ASSERT_TRUE(atspi({u"focused"_s, u"Base URL (e.g., OpenAI or Local)"_s}));
        ASSERT_TRUE(keys({u"key"_s, u"ctrl+a"_s}));
        ASSERT_TRUE(keys({u"type"_s, u"--delay"_s, u"20"_s, server.baseURL()}));
        ASSERT_TRUE(E2E::waitUntil(
            [&] {
                const QString script = qEnvironmentVariable("QW_SOURCE_DIR") + u"/tests/support/atspi.py"_s;
                return QString::fromUtf8(
                           E2E::run(u"/usr/bin/python3"_s, {script, u"text"_s, u"Base URL (e.g., OpenAI or Local)"_s})
                               .out)
                           .trimmed()
                    == server.baseURL();
            },
            10s));
        ASSERT_TRUE(keys({u"key"_s, u"Return"_s}));
        ASSERT_TRUE(app.waitForLine(u"Onboarding setup complete. Closing setup windows."_s, startTimeout));
        EXPECT_TRUE(atspi({u"gone"_s, u"Configure Your AI Provider"_s})) << "the setup windows close";

        const auto lookup = [] {
            return E2E::run(u"secret-tool"_s,
                            {u"lookup"_s, u"server"_s, u"Quillwright"_s, u"user"_s, u"openai_api_key"_s});
        };
        EXPECT_TRUE(E2E::waitUntil([&] { return QString::fromUtf8(lookup().out).trimmed() == testKey; }, 10s))
            << "the keyring holds the key";

        askThroughThePopup(app);
        EXPECT_TRUE(E2E::waitUntil([&] { return sawBearer(server, 1); }, requestTimeout));
        EXPECT_EQ(app.terminate(), 0);
        EXPECT_FALSE(app.allOutput().contains(testKey.toUtf8()));
    }

    QFile file(settingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    EXPECT_FALSE(contents.contains(testKey.toUtf8())) << "the settings file never holds the key";
    EXPECT_TRUE(contents.contains("has_completed_onboarding=true"));
    EXPECT_TRUE(contents.contains("shortcut=")) << "Finish stores the shortcut for the next start";

    // The next start shows no onboarding and uses the key read back from the keyring.
    E2E::AppProcess restarted;
    ASSERT_TRUE(restarted.waitForLine(u"Shift tap monitor set up."_s, startTimeout))
        << restarted.allOutput().constData();
    askThroughThePopup(restarted);
    // An onboarding window would have been shown before the app began to answer taps: with the
    // popup up, it would be there.
    EXPECT_TRUE(atspi({u"gone"_s, u"Next"_s}));
    EXPECT_TRUE(E2E::waitUntil([&] { return sawBearer(server, 2); }, requestTimeout));
    EXPECT_EQ(restarted.terminate(), 0);
    EXPECT_FALSE(restarted.allOutput().contains(testKey.toUtf8()));
}

} // namespace
