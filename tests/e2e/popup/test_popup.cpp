// The popup on a real desktop: mousepad as the other application, the real capture, simulated copy
// and paste, clipboard and windows, and the local test server as the OpenAI-compatible and the
// Gemini endpoint.
#include "core/appsettings.h"
#include "e2esupport.h"
#include "platform/credentialstore.h"
#include "testserver.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString kOpenAIKey = u"sk-e2e-popup-5f2a-DO-NOT-LEAK"_s;
const QString kGeminiKey = u"AIza-e2e-popup-77c1-DO-NOT-LEAK"_s;
const QString kParagraph = u"Quillwright works on the text you select in any other application."_s;

QByteArray openAIReply(const QString &content)
{
    const QJsonObject message{{u"role"_s, u"assistant"_s}, {u"content"_s, content}};
    const QJsonObject choice{{u"index"_s, 0}, {u"message"_s, message}};
    return QJsonDocument(QJsonObject{{u"choices"_s, QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

QByteArray geminiReply(const QString &text, const QByteArray &png = {})
{
    QJsonArray parts{QJsonObject{{u"text"_s, text}}};
    if (!png.isEmpty()) {
        parts.append(QJsonObject{{u"inlineData"_s, QJsonObject{{u"mimeType"_s, u"image/png"_s},
                                                               {u"data"_s, QString::fromLatin1(png.toBase64())}}}});
    }
    const QJsonObject candidate{{u"content"_s, QJsonObject{{u"parts"_s, parts}, {u"role"_s, u"model"_s}}}};
    return QJsonDocument(QJsonObject{{u"candidates"_s, QJsonArray{candidate}}}).toJson(QJsonDocument::Compact);
}

QByteArray redSquare()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(220, 30, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Whether any text in the JSON document equals `expected`.
bool holdsText(const QJsonValue &value, const QString &expected)
{
    if (value.isString())
        return value.toString() == expected;
    if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            if (holdsText(item, expected))
                return true;
    }
    if (value.isObject()) {
        for (const QJsonValue &item : value.toObject())
            if (holdsText(item, expected))
                return true;
    }
    return false;
}

bool requestHoldsText(const TestServer::Request &request, const QString &expected)
{
    return holdsText(QJsonDocument::fromJson(request.body).object(), expected);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString clipboardText()
{
    return QString::fromUtf8(E2E::run(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s}).out);
}

bool xdotool(const QStringList &args)
{
    return E2E::run(u"xdotool"_s, args).exitCode == 0;
}

// The visible top-level windows of a process whose size is at least `minimum`.
QStringList windowsOf(qint64 pid, QSize minimum)
{
    QStringList result;
    const auto found = E2E::run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(pid)});
    for (const QString &id : QString::fromUtf8(found.out).split(u'\n', Qt::SkipEmptyParts)) {
        const QString geometry =
            QString::fromUtf8(E2E::run(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, id}).out);
        int width = 0;
        int height = 0;
        for (const QString &line : geometry.split(u'\n')) {
            if (line.startsWith(u"WIDTH="_s))
                width = line.mid(6).toInt();
            if (line.startsWith(u"HEIGHT="_s))
                height = line.mid(7).toInt();
        }
        if (width >= minimum.width() && height >= minimum.height())
            result.append(id);
    }
    return result;
}

} // namespace

class PopupE2ETest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        document = dir.path() + u"/note.txt"_s;
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kParagraph.toUtf8());
    }

    void TearDown() override
    {
        if (app) {
            const QByteArray output = app->allOutput();
            EXPECT_FALSE(output.contains(kOpenAIKey.toUtf8()));
            EXPECT_FALSE(output.contains(kGeminiKey.toUtf8()));
            app->terminate();
        }
        if (mousepad.state() != QProcess::NotRunning) {
            mousepad.kill();
            mousepad.waitForFinished(3000);
        }
    }

    // Settings and keys as the settings form would leave them, then the app.
    void startApp(const QString &provider)
    {
        {
            AppSettings settings(AppSettings::defaultFilePath(), CredentialStore::createDefault());
            settings.setOpenAIApiKey(kOpenAIKey);
            settings.setOpenAIBaseURL(server.baseUrl() + u"/v1"_s);
            settings.setOpenAIModel(u"e2e-model"_s);
            settings.setGeminiApiKey(kGeminiKey);
            settings.setGeminiModel(GeminiModel::twoflash);
            settings.setCurrentProvider(provider);
            ASSERT_TRUE(settings.credentials().waitForPendingWrites(10s));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QUILLWRIGHT_GEMINI_BASE_URL"_s, server.baseUrl());
        app = std::make_unique<E2E::AppProcess>(QStringList{}, env);
        ASSERT_TRUE(app->waitForLine(u"Shift tap monitor set up."_s)) << app->allOutput().constData();
    }

    // mousepad with the paragraph, in front, everything selected.
    void startEditorWithSelection()
    {
        mousepad.start(u"mousepad"_s, {document});
        ASSERT_TRUE(mousepad.waitForStarted(5000));
        ASSERT_TRUE(E2E::waitUntil([this] { return !windowsOf(mousepad.processId(), {200, 100}).isEmpty(); }, 15s));
        editorWindow = windowsOf(mousepad.processId(), {200, 100}).first();
        ASSERT_TRUE(xdotool({u"windowactivate"_s, u"--sync"_s, editorWindow}));
        E2E::spin(300ms);
        ASSERT_TRUE(xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+a"_s}));
        E2E::spin(200ms);
    }

    // A double tap of the left Shift key, and the popup on screen.
    void openPopup()
    {
        ASSERT_TRUE(xdotool({u"key"_s, u"--delay"_s, u"80"_s, u"Shift_L"_s, u"Shift_L"_s}));
        ASSERT_TRUE(E2E::atspi({u"wait"_s, u"Type your message..."_s})) << app->allOutput().constData();
        ASSERT_TRUE(app->waitForLine(u"Initial target application: Mousepad"_s)) << app->allOutput().constData();
    }

    // Types into the popup's field and presses Return there, as the user does.
    void typeAndReturn(const QString &field, const QString &text)
    {
        ASSERT_TRUE(E2E::atspi({u"fill"_s, field, text}));
        const QStringList popups = windowsOf(app->pid(), {300, 400});
        ASSERT_FALSE(popups.isEmpty());
        ASSERT_TRUE(xdotool({u"windowactivate"_s, u"--sync"_s, popups.first()}));
        ASSERT_TRUE(E2E::atspi({u"press"_s, field}));
        E2E::spin(200ms);
        ASSERT_TRUE(xdotool({u"key"_s, u"Return"_s}));
    }

    // Answers the file dialog titled `title` with `path`.
    void answerSaveDialog(const QString &title, const QString &path)
    {
        const auto found = E2E::run(u"xdotool"_s, {u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s, title},
                                    15s);
        const QString window = QString::fromUtf8(found.out).split(u'\n', Qt::SkipEmptyParts).value(0);
        ASSERT_FALSE(window.isEmpty()) << "no dialog " << title.toStdString();
        ASSERT_TRUE(xdotool({u"windowactivate"_s, u"--sync"_s, window}));
        E2E::spin(300ms);
        ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+a"_s}));
        ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"5"_s, path}));
        ASSERT_TRUE(xdotool({u"key"_s, u"Return"_s}));
    }

    QTemporaryDir dir;
    QString document;
    TestServer server;
    QProcess mousepad;
    QString editorWindow;
    std::unique_ptr<E2E::AppProcess> app;
};

class PopupChatE2ETest : public PopupE2ETest, public ::testing::WithParamInterface<QString>
{
};

TEST_P(PopupChatE2ETest, QuestionAboutTheSelectionGetsAMarkdownReply)
{
    const QString provider = GetParam();
    server.setReply(u"/v1/chat/completions"_s, TestServer::Reply::json(openAIReply(u"It is **about** selections."_s)));
    server.setReply(u"*"_s, TestServer::Reply::json(geminiReply(u"It is **about** selections."_s)));
    startApp(provider);
    startEditorWithSelection();
    openPopup();
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"User attached some Text."_s}));
    typeAndReturn(u"Type your message..."_s, u"What is this about?"_s);

    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"It is about selections."_s})) << app->allOutput().constData();
    const QList<TestServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].path.contains(u"generateContent"_s), provider == u"gemini"_s) << requests[0].path.toStdString();
    EXPECT_TRUE(requestHoldsText(requests[0], kParagraph + u"\n\nUser says: What is this about?"_s))
        << requests[0].body.constData();
}

INSTANTIATE_TEST_SUITE_P(BothProviders, PopupChatE2ETest, ::testing::Values(u"openai"_s, u"gemini"_s));

TEST_F(PopupE2ETest, ExportWritesTheConversation)
{
    server.setReply(u"/v1/chat/completions"_s, TestServer::Reply::json(openAIReply(u"Ça va — **bien**."_s)));
    startApp(u"openai"_s);
    startEditorWithSelection();
    openPopup();
    typeAndReturn(u"Type your message..."_s, u"Comment ça va ?"_s);
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"Ça va — bien."_s}));

    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Export"_s}));
    const QString path = dir.path() + u"/conversation.txt"_s;
    answerSaveDialog(u"Choose where to save the conversation"_s, path);
    ASSERT_TRUE(E2E::waitUntil([&] { return QFile::exists(path); }, 10s));
    EXPECT_EQ(readFile(path),
              u"User attached some Text.\n\nUser: Comment ça va ?\n\nAssistant: Ça va — **bien**."_s.toUtf8());
}

TEST_F(PopupE2ETest, RewriteInPlaceReplacesTheSelectionAndKeepsTheClipboard)
{
    const QString rewritten = u"Quillwright rewrites the text you select, wherever it is."_s;
    server.setReply(u"/v1/chat/completions"_s, TestServer::Reply::json(openAIReply(rewritten)));
    startApp(u"openai"_s);
    ASSERT_EQ(E2E::run(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-i"_s}, 10s, "clipboard before").exitCode, 0);
    startEditorWithSelection();
    openPopup();
    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Rewrite in Place"_s}));
    ASSERT_TRUE(E2E::atspi({u"fill"_s, u"Type rewrite instructions..."_s, u"Make it shorter"_s}));
    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Rewrite"_s}));

    ASSERT_TRUE(app->waitForLine(u"Paste operation completed"_s, 30s)) << app->allOutput().constData();
    const QList<TestServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requestHoldsText(
        requests[0], u"Follow instructions of the user (return only the rewritten text, no disclaimers).\n\n\n\n"
                     u"Instructions: Make it shorter\n\nOriginal Text:\n"_s + kParagraph))
        << requests[0].body.constData();

    // The popup comes back to the front after the paste.
    EXPECT_TRUE(E2E::waitUntil(
        [&] {
            const auto active = E2E::run(u"xdotool"_s, {u"getactivewindow"_s, u"getwindowpid"_s});
            return QString::fromUtf8(active.out).trimmed() == QString::number(app->pid());
        },
        5s));
    ASSERT_TRUE(xdotool({u"windowactivate"_s, u"--sync"_s, editorWindow}));
    ASSERT_TRUE(xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+s"_s}));
    ASSERT_TRUE(E2E::waitUntil([&] { return readFile(document).startsWith(rewritten.toUtf8()); }, 10s))
        << readFile(document).constData();
    EXPECT_TRUE(readFile(document) == rewritten.toUtf8() || readFile(document) == (rewritten + u"\n"_s).toUtf8());
    EXPECT_EQ(clipboardText(), u"clipboard before"_s);
}

TEST_F(PopupE2ETest, TargetQuitDuringTheRewriteLeavesTheResultOnTheClipboard)
{
    TestServer::Reply slow = TestServer::Reply::json(openAIReply(u"Late result"_s));
    slow.delay = 4s;
    server.setReply(u"/v1/chat/completions"_s, slow);
    startApp(u"openai"_s);
    startEditorWithSelection();
    openPopup();
    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Rewrite in Place"_s}));
    ASSERT_TRUE(E2E::atspi({u"fill"_s, u"Type rewrite instructions..."_s, u"Shorter"_s}));
    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Rewrite"_s}));
    ASSERT_TRUE(E2E::waitUntil([&] { return !server.requests().isEmpty(); }, 20s)) << app->allOutput().constData();
    mousepad.terminate();
    ASSERT_TRUE(mousepad.waitForFinished(10000));

    ASSERT_TRUE(app->waitForLine(u"Target application was closed. Copying result to clipboard instead."_s, 20s))
        << app->allOutput().constData();
    EXPECT_EQ(clipboardText(), u"Late result"_s);
    E2E::spin(1s);
    for (const QString &line : app->lines())
        EXPECT_FALSE(line.startsWith(u"Starting paste operation"_s)) << line.toStdString();
}

TEST_F(PopupE2ETest, GeminiImageReplyOpensAWindowAndSavesAsJpeg)
{
    server.setReply(u"*"_s, TestServer::Reply::json(geminiReply(u"A red square."_s, redSquare())));
    startApp(u"gemini"_s);
    startEditorWithSelection();
    openPopup();
    ASSERT_TRUE(E2E::atspi({u"fill"_s, u"Type your message..."_s, u"Draw a red square"_s}));
    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Send"_s}));
    ASSERT_TRUE(app->waitForLine(u"Creating response window with 1 images"_s, 20s)) << app->allOutput().constData();
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"AI Response with Images"_s}));

    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Save Image"_s}));
    const QString path = dir.path() + u"/square.JPG"_s;
    answerSaveDialog(u"Save Generated Image"_s, path);
    ASSERT_TRUE(app->waitForLine(u"Image successfully saved to "_s + path, 15s)) << app->allOutput().constData();
    EXPECT_TRUE(readFile(path).startsWith("\xFF\xD8\xFF"));
    EXPECT_EQ(QImageReader::imageFormat(path), "jpeg");
    EXPECT_EQ(QImage(path).size(), QSize(64, 48));
}
