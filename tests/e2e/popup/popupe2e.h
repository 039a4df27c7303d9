#pragma once

// The popup on a real desktop: mousepad as the other application, the real capture, simulated copy
// and paste, clipboard and windows, and the local test server as the OpenAI-compatible and the
// Gemini endpoint.
#include "core/appsettings.h"
#include "desktop/credentialstore.h"
#include "e2esupport.h"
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

namespace popupe2e {

inline const QString openAIKey = u"sk-e2e-popup-5f2a-DO-NOT-LEAK"_s;
inline const QString geminiKey = u"AIza-e2e-popup-77c1-DO-NOT-LEAK"_s;
inline const QString paragraph = u"Quillwright works on the text you select in any other application."_s;

inline QByteArray openAIReply(const QString &content)
{
    const QJsonObject message{{u"role"_s, u"assistant"_s}, {u"content"_s, content}};
    const QJsonObject choice{{u"index"_s, 0}, {u"message"_s, message}};
    return QJsonDocument(QJsonObject{{u"choices"_s, QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

inline QByteArray geminiReply(const QString &text, const QByteArray &png = {})
{
    QJsonArray parts{QJsonObject{{u"text"_s, text}}};
    if (!png.isEmpty()) {
        parts.append(QJsonObject{
            {u"inlineData"_s,
             QJsonObject{{u"mimeType"_s, u"image/png"_s}, {u"data"_s, QString::fromLatin1(png.toBase64())}}}});
    }
    const QJsonObject candidate{{u"content"_s, QJsonObject{{u"parts"_s, parts}, {u"role"_s, u"model"_s}}}};
    return QJsonDocument(QJsonObject{{u"candidates"_s, QJsonArray{candidate}}}).toJson(QJsonDocument::Compact);
}

inline QByteArray redSquare()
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
inline bool holdsText(const QJsonValue &value, const QString &expected)
{
    if (value.isString())
        return value.toString() == expected;
    if (value.isArray()) {
        for (const auto &item : value.toArray())
            if (holdsText(item, expected))
                return true;
    }
    if (value.isObject()) {
        for (const auto &item : value.toObject())
            if (holdsText(item, expected))
                return true;
    }
    return false;
}

inline bool requestHoldsText(const TestServer::Request &request, const QString &expected)
{
    return holdsText(QJsonDocument::fromJson(request.body).object(), expected);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString clipboardText()
{
    return QString::fromUtf8(E2E::run(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s}).out);
}

inline bool xdotool(const QStringList &args)
{
    return E2E::run(u"xdotool"_s, args).exitCode == 0;
}

// The visible top-level windows of a process whose size is at least `minimum`.
inline QStringList windowsOf(qint64 pid, QSize minimum)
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

// The text of the PRIMARY selection: what is selected in the application that owns it.
inline QString primarySelection()
{
    return QString::fromUtf8(E2E::run(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"primary"_s}).out);
}

// The window that has the keyboard focus, as the window manager names it; empty when none.
inline QString activeWindow()
{
    return QString::fromUtf8(E2E::run(u"xdotool"_s, {u"getactivewindow"_s}).out).trimmed();
}

// Waits until a window of the process of at least `minimum` size has the focus; its id, or empty.
inline QString waitForActiveWindowOf(qint64 pid, QSize minimum, std::chrono::milliseconds timeout = 10s)
{
    QString found;
    E2E::waitUntil(
        [&] {
            const QString active = activeWindow();
            if (!active.isEmpty() && windowsOf(pid, minimum).contains(active))
                found = active;
            return !found.isEmpty();
        },
        timeout);
    return found;
}

} // namespace popupe2e

using namespace popupe2e;

class PopupE2ETest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        document = dir.path() + u"/note.txt"_s;
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(paragraph.toUtf8());
    }

    void TearDown() override
    {
        if (app) {
            const QByteArray output = app->allOutput();
            EXPECT_FALSE(output.contains(openAIKey.toUtf8()));
            EXPECT_FALSE(output.contains(geminiKey.toUtf8()));
            // A crash or hang on quit, after whatever the test did, fails it.
            EXPECT_EQ(app->terminate(), 0) << app->allOutput().constData();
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
            settings.setOpenAIApiKey(openAIKey);
            settings.setOpenAIBaseURL(server.baseUrl() + u"/v1"_s);
            settings.setOpenAIModel(u"e2e-model"_s);
            settings.setGeminiApiKey(geminiKey);
            settings.setGeminiModel(GeminiModel::twoflash);
            settings.setCurrentProvider(provider);
            // Straight into the tray, without the first-run guide.
            settings.setHasCompletedOnboarding(true);
            ASSERT_TRUE(settings.credentials().waitForPendingWrites(10s));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QUILLWRIGHT_GEMINI_BASE_URL"_s, server.baseUrl());
        for (const auto &[name, value] : extraEnvironment)
            env.insert(name, value);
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
        ASSERT_TRUE(E2E::focusWindow(editorWindow)) << "mousepad does not get the focus";
        ASSERT_TRUE(xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+a"_s}));
        // The editor owns the selection once it has handled the keys.
        ASSERT_TRUE(E2E::waitUntil([] { return primarySelection() == paragraph; }, 10s))
            << "selected: " << primarySelection().toStdString();
    }

    // A double tap of the left Shift key, and the popup on screen.
    void openPopup()
    {
        ASSERT_TRUE(xdotool({u"key"_s, u"--delay"_s, u"80"_s, u"Shift_L"_s, u"Shift_L"_s}));
        ASSERT_TRUE(E2E::atspi({u"wait"_s, u"Type your message..."_s})) << app->allOutput().constData();
        ASSERT_TRUE(app->waitForLine(u"Initial target application: Mousepad"_s)) << app->allOutput().constData();
    }

    // Types into the popup's field and presses Return there, as the user does: the keys go to the
    // focused window, which must be the popup, with `field` focused in it.
    void typeAndReturn(const QString &field, const QString &text)
    {
        ASSERT_TRUE(E2E::atspi({u"wait"_s, field}));
        ASSERT_FALSE(waitForActiveWindowOf(app->pid(), {300, 400}).isEmpty()) << "the popup does not have the focus";
        ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"40"_s, text}));
        ASSERT_TRUE(xdotool({u"key"_s, u"Return"_s}));
    }

    // Asks the open popup for a rewrite of the selection in place.
    void askForRewrite(const QString &instructions)
    {
        ASSERT_TRUE(E2E::atspi({u"press"_s, u"Rewrite in Place"_s}));
        ASSERT_TRUE(E2E::atspi({u"fill"_s, u"Type rewrite instructions..."_s, instructions}));
        ASSERT_TRUE(E2E::atspi({u"press"_s, u"Rewrite"_s}));
    }

    // A rewrite of the selected paragraph whose reply (`result`) the server holds back until
    // `server.release()`: it returns once the request has arrived, while the rewrite is pending.
    void startHeldRewrite(const QString &result, const QString &instructions)
    {
        TestServer::Reply held = TestServer::Reply::json(openAIReply(result));
        held.held = true;
        server.setReply(u"/v1/chat/completions"_s, held);
        ASSERT_NO_FATAL_FAILURE(startApp(u"openai"_s));
        ASSERT_NO_FATAL_FAILURE(startEditorWithSelection());
        ASSERT_NO_FATAL_FAILURE(openPopup());
        ASSERT_NO_FATAL_FAILURE(askForRewrite(instructions));
        ASSERT_TRUE(server.waitForRequests(1, 20s)) << app->allOutput().constData();
    }

    // Answers the file dialog titled `title` with `path`.
    void answerSaveDialog(const QString &title, const QString &path)
    {
        const auto found =
            E2E::run(u"xdotool"_s, {u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s, title}, 15s);
        const QString window = QString::fromUtf8(found.out).split(u'\n', Qt::SkipEmptyParts).value(0);
        ASSERT_FALSE(window.isEmpty()) << "no dialog " << title.toStdString();
        ASSERT_TRUE(E2E::focusWindow(window)) << "the dialog does not get the focus";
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
    // Further environment variables for the app, set before startApp().
    QList<std::pair<QString, QString>> extraEnvironment;
};
