// The quick-actions panel on a real X server: a PDF on the clipboard (xclip), a triple tap of the
// left Shift key (XTest, seen through XInput2) with mousepad in front, the panel driven through
// AT-SPI, and the OpenAI-compatible provider talking to the local test server.
#include "core/appsettings.h"
#include "desktopfixtures.h"
#include "e2esupport.h"
#include "testserver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The key must reach the test server in the Authorization header but never appear in the
// application's output; each test checks that after terminating it.
const QString testKey = u"sk-quick-e2e-5f1d0c7a9b"_s;
// The only sentence written into the PDF; extracted text is compared after simplified() because
// extraction can leave extra line breaks around it.
const QString pdfSentence = u"Quarterly revenue grew fourteen percent"_s;
// A Summarize request's user content must start with this instruction, then two newlines, then the
// PDF text.
const QString summarizeInstruction = u"Summarize the following content concisely:"_s;
// Entered in the dialog with spaces around it, but expected in the log, the panel and the settings
// file without them, so the test depends on that trimming.
const QString customPrompt = u"Explain like I'm five"_s;

// Returns the whole accessibility tree as text, allowing up to 30 s, so tests can check what the
// panel displayed.
QString atspiDump()
{
    const QString script = qEnvironmentVariable("QW_SOURCE_DIR") + u"/tests/support/atspi.py"_s;
    return QString::fromUtf8(E2E::run(u"/usr/bin/python3"_s, {script, u"dump"_s}, 30s).out);
}

class QuickActionsE2E : public ::testing::Test
{
protected:
    // The clipboard holds the PDF before any panel opens, so the panel's context comes from it;
    // mousepad, opened on a plain notes file, is only the window in front during the tap.
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        server.setReply(u"/v1/chat/completions"_s,
                        TestServer::Reply::json(R"({"choices":[{"message":{"role":"assistant",)"
                                                R"("content":"**Revenue** rose by 14%."}}]})"));
        // The provider and its key, stored the way the settings form stores them.
        ASSERT_TRUE(E2E::useOpenAITestServer(server, testKey));

        ASSERT_TRUE(E2E::writePdf(dir.filePath(u"report.pdf"_s), pdfSentence));
        QFile notes(dir.filePath(u"notes.txt"_s));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("notes\n");
        notes.close();
        ASSERT_TRUE(E2E::putFileOnClipboard(dir.filePath(u"report.pdf"_s), u"application/pdf"_s));
        mousepad = std::make_unique<E2E::Mousepad>(dir.filePath(u"notes.txt"_s));
        ASSERT_TRUE(mousepad->isValid());
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT needs a void function; on a failed
    // wait the app is still returned, and the caller's next wait fails with its output.
    std::unique_ptr<E2E::AppProcess> startApp()
    {
        E2E::completeOnboarding();
        auto app = std::make_unique<E2E::AppProcess>();
        EXPECT_TRUE(app->waitForLine(u"Shift tap monitor set up."_s)) << app->allOutput().constData();
        return app;
    }

    // Opens the panel over mousepad; true once it has taken its snapshot of a PDF context.
    bool openPanel(E2E::AppProcess &app)
    {
        mousepad->activate();
        // Only lines logged after this tap are searched, so lines from an earlier opening in the
        // same process cannot satisfy the wait.
        const qsizetype before = app.lines().size();
        E2E::tapLeftShift(3);
        // Both lines are required: the window registered, and a context of type pdf; a text
        // context would mean the PDF on the clipboard was not used.
        return E2E::waitUntil(
            [&] {
                const QStringList lines = app.lines().mid(before);
                return lines.contains(u"Quick Actions window registered."_s)
                    && !lines.filter(u"QuickActionsView context setup: Type=pdf, Text Preview Length="_s).isEmpty();
            },
            20s);
    }

    QTemporaryDir dir;
    TestServer server;
    std::unique_ptr<E2E::Mousepad> mousepad;
};

} // namespace

TEST_F(QuickActionsE2E, SummarizeAPdfFromTheClipboardOpensTheResultAndClosesThePanel)
{
    auto app = startApp();
    ASSERT_TRUE(openPanel(*app)) << app->allOutput().constData();
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"Using text from PDF:"_s}));
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"Standard Actions"_s}));
    // Dumped before pressing Summarize, because the panel closes once the action completes.
    const QString panelTree = atspiDump();

    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Summarize"_s}));
    ASSERT_TRUE(server.waitForRequests(1, 20s)) << app->allOutput().constData();
    const TestServer::Request request = server.requests().first();
    EXPECT_EQ(request.path, u"/v1/chat/completions"_s);
    EXPECT_EQ(request.header("Authorization"), "Bearer " + testKey.toUtf8());
    const QString prompt = E2E::openAIUserContent(request.body);
    ASSERT_TRUE(prompt.startsWith(summarizeInstruction + u"\n\n"_s)) << prompt.toStdString();
    // The +2 skips the two newlines: with an instruction of N characters, the PDF text starts at
    // index N+2.
    const QString pdfText = prompt.mid(summarizeInstruction.size() + 2);
    EXPECT_EQ(pdfText.simplified(), pdfSentence);
    // The panel showed that very text as its preview (without the blank lines extraction leaves).
    QString shown = pdfText;
    // Trailing whitespace is dropped so the text matches the preview label, which the dump quotes
    // followed by showing=True.
    while (!shown.isEmpty() && shown.back().isSpace())
        shown.chop(1);
    EXPECT_TRUE(panelTree.contains(u"'"_s + shown + u"' showing=True"_s)) << panelTree.toStdString();

    ASSERT_TRUE(app->waitForLine(u"Action 'Summarize' completed. Showing response window."_s, 20s))
        << app->allOutput().constData();
    EXPECT_TRUE(app->waitForLine(u"Response window registered."_s));
    EXPECT_TRUE(E2E::atspi({u"wait"_s, u"Result: Summarize"_s}));
    EXPECT_TRUE(app->waitForLine(u"QuickActionsWindow close() called."_s));
    EXPECT_TRUE(app->waitForLine(u"Quick Actions window fully removed from WindowManager"_s));
    EXPECT_TRUE(E2E::atspi({u"gone"_s, u"Standard Actions"_s}));
    // Checked again after the panel is gone, so the result window must outlive the panel.
    EXPECT_TRUE(E2E::atspi({u"wait"_s, u"Result: Summarize"_s})); // the result stays

    EXPECT_EQ(app->terminate(), 0);
    EXPECT_FALSE(app->allOutput().contains(testKey.toUtf8()));
}

TEST_F(QuickActionsE2E, CustomPromptAddedThroughTheDialogSurvivesARestart)
{
    {
        auto app = startApp();
        ASSERT_TRUE(openPanel(*app)) << app->allOutput().constData();
        ASSERT_TRUE(E2E::atspi({u"wait"_s, u"No custom actions added yet."_s}));
        ASSERT_TRUE(E2E::atspi({u"press"_s, u"Add Custom Prompt"_s}));
        ASSERT_TRUE(E2E::atspi({u"fill"_s, u"Enter your prompt instruction"_s, u"  "_s + customPrompt + u" "_s}));
        ASSERT_TRUE(E2E::atspi({u"press"_s, u"Add"_s}));
        ASSERT_TRUE(app->waitForLine(u"Added custom prompt: "_s + customPrompt)) << app->allOutput().constData();
        EXPECT_TRUE(E2E::atspi({u"wait"_s, customPrompt}));
        EXPECT_EQ(app->terminate(), 0);
    }
    // Reading the file directly shows the prompt was persisted to disk, not only held in the first
    // process's memory.
    QSettings file(AppSettings::defaultFilePath(), QSettings::IniFormat);
    EXPECT_EQ(file.value(u"custom_quick_actions"_s).toStringList(), QStringList{customPrompt});

    auto app = startApp();
    ASSERT_TRUE(openPanel(*app)) << app->allOutput().constData();
    EXPECT_TRUE(E2E::atspi({u"wait"_s, customPrompt}));
    // The placeholder must be absent once a custom action exists.
    EXPECT_TRUE(E2E::atspi({u"gone"_s, u"No custom actions added yet."_s}));

    // The custom prompt runs on the PDF text and titles its window with the whole prompt.
    ASSERT_TRUE(E2E::atspi({u"press"_s, customPrompt}));
    ASSERT_TRUE(server.waitForRequests(1, 20s)) << app->allOutput().constData();
    const QString prompt = E2E::openAIUserContent(server.requests().first().body);
    EXPECT_TRUE(prompt.startsWith(customPrompt + u"\n\n"_s)) << prompt.toStdString();
    // Same N+2 offset as for Summarize, using the custom prompt's length.
    EXPECT_EQ(prompt.mid(customPrompt.size() + 2).simplified(), pdfSentence);
    EXPECT_TRUE(E2E::atspi({u"wait"_s, u"Result: "_s + customPrompt}));
    EXPECT_EQ(app->terminate(), 0);
    EXPECT_FALSE(app->allOutput().contains(testKey.toUtf8()));
}
