// A follow-up question in the real application: a quick action on a PDF from the clipboard opens its
// response window, a question is typed into it through AT-SPI and sent by the Return key (XTest) and by
// the Send button, and the OpenAI-compatible provider carries the whole conversation to the local test
// server. The replies and the error of a failing follow-up are read back as a screen reader reads them; a
// window closed while a follow-up waits for its reply takes it in before its conversation ends.
#include "desktopfixtures.h"
#include "e2esupport.h"
#include "testserver.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString testKey = u"sk-followup-e2e-73c2a91e04"_s;
const QString windowTitle = u"Result: Summarize"_s;
const QString inputName = u"Ask a follow-up question..."_s;
const QString firstReply = u"**Revenue** rose by 14%."_s;
const QString firstReplyShown = u"Revenue rose by 14%."_s;
const QString question = u"Which quarter was it?"_s;
const QString followUpReply = u"It was the *third* quarter."_s;
const QString followUpReplyShown = u"It was the third quarter."_s;
const QString secondQuestion = u"And the year before?"_s;
// The follow-up prompt of a conversation begun by a quick action, word for word.
const QString generalFollowUpPrompt =
    u"You are a helpful assistant. Respond to the user's question or instruction thoughtfully and comprehensively.\n"
    u"If the question is unclear, ask for clarification. Use Markdown formatting when appropriate."_s;

struct Message
{
    QString name;
    QString text;
};

// The message rows of the response window, as AT-SPI exposes them.
QList<Message> windowMessages()
{
    const QString script = qEnvironmentVariable("QW_SOURCE_DIR") + u"/tests/e2e/chat/messages.py"_s;
    const E2E::CommandResult result = E2E::run(u"/usr/bin/python3"_s, {script, windowTitle}, 30s);
    QList<Message> messages;
    for (const QString &line : QString::fromUtf8(result.out).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype tab = line.indexOf(u'\t');
        if (tab < 0)
            continue;
        QString text = line.mid(tab + 1);
        text.replace(u"\\n"_s, u"\n"_s).replace(u"\\\\"_s, u"\\"_s);
        messages.append({line.left(tab), text.trimmed()});
    }
    return messages;
}

QString describe(const QList<Message> &messages)
{
    QString out;
    for (const Message &message : messages)
        out += message.name + u": "_s + message.text + u'\n';
    return out;
}

bool windowShows(const QString &name, const QString &text)
{
    return E2E::waitUntil(
        [&] {
            const QList<Message> messages = windowMessages();
            return std::any_of(messages.begin(), messages.end(),
                               [&](const Message &message) { return message.name == name && message.text == text; });
        },
        20s);
}

// The system and user texts of an OpenAI-compatible chat request.
struct ChatRequest
{
    QString system;
    QString user;
    int messageCount = 0;
};

ChatRequest chatRequest(const QByteArray &body)
{
    ChatRequest request;
    const QJsonArray messages = QJsonDocument::fromJson(body).object().value(u"messages"_s).toArray();
    request.messageCount = static_cast<int>(messages.size());
    for (const auto &message : messages) {
        if (message[u"role"_s].toString() == u"system"_s)
            request.system = message[u"content"_s].toString();
        else if (message[u"role"_s].toString() == u"user"_s)
            request.user = message[u"content"_s].toString();
    }
    return request;
}

QByteArray completion(const QString &content)
{
    QJsonObject message{{u"role"_s, u"assistant"_s}, {u"content"_s, content}};
    QJsonObject choice{{u"message"_s, message}};
    return QJsonDocument(QJsonObject{{u"choices"_s, QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(FollowUpE2E, FollowUpsCarryTheTranscriptAndShowTheirRepliesAndErrors)
{
    TestServer server;
    ASSERT_TRUE(server.start());
    const QString path = u"/v1/chat/completions"_s;
    server.enqueue(path, TestServer::Reply::json(completion(firstReply)));
    server.enqueue(path, TestServer::Reply::json(completion(followUpReply)));
    server.enqueue(
        path, TestServer::Reply::json(R"({"error":{"message":"The server had an error","type":"server_error"}})", 500));
    server.setReply(path, TestServer::Reply::json(R"({"error":"unexpected request"})", 418));

    ASSERT_TRUE(E2E::useOpenAITestServer(server, testKey));

    QTemporaryDir dir;
    ASSERT_TRUE(E2E::writePdf(dir.filePath(u"report.pdf"_s), u"Quarterly revenue grew fourteen percent"_s));
    QFile notes(dir.filePath(u"notes.txt"_s));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("notes\n");
    notes.close();
    ASSERT_TRUE(E2E::putFileOnClipboard(dir.filePath(u"report.pdf"_s), u"application/pdf"_s));
    E2E::Mousepad mousepad(dir.filePath(u"notes.txt"_s));
    ASSERT_TRUE(mousepad.isValid());

    E2E::completeOnboarding();
    E2E::AppProcess app;
    ASSERT_TRUE(app.waitForLine(u"Shift tap monitor set up."_s)) << app.allOutput().constData();

    // Summarize from the quick-actions panel opens the response window.
    ASSERT_TRUE(mousepad.activate());
    E2E::tapLeftShift(3);
    ASSERT_TRUE(app.waitForLine(u"Quick Actions window registered."_s, 20s)) << app.allOutput().constData();
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"Using text from PDF:"_s}));
    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Summarize"_s}));
    ASSERT_TRUE(server.waitForRequests(1, 20s)) << app.allOutput().constData();
    ASSERT_TRUE(E2E::atspi({u"wait"_s, windowTitle}));
    ASSERT_TRUE(app.waitForLine(u"Quick Actions window fully removed from WindowManager"_s, 20s));
    ASSERT_TRUE(windowShows(u"Assistant message"_s, firstReplyShown)) << describe(windowMessages()).toStdString();

    // The first question: typed into the field, sent with the Return key pressed on the keyboard.
    ASSERT_TRUE(E2E::atspi({u"fill"_s, inputName, u"  "_s + question + u"  "_s}));
    const E2E::CommandResult window = E2E::run(
        u"xdotool"_s, {u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s, u"^"_s + windowTitle + u"$"_s});
    ASSERT_EQ(window.exitCode, 0);
    const QString windowId = QString::fromUtf8(window.out.trimmed().split('\n').last());
    ASSERT_TRUE(E2E::focusWindow(windowId)) << "the response window does not get the keyboard focus";
    ASSERT_TRUE(E2E::atspi({u"press"_s, inputName})); // focuses the field
    ASSERT_TRUE(E2E::atspi({u"focused"_s, inputName}));
    E2E::run(u"xdotool"_s, {u"key"_s, u"--clearmodifiers"_s, u"Return"_s});

    ASSERT_TRUE(server.waitForRequests(2, 20s)) << app.allOutput().constData();
    const TestServer::Request first = server.requests().at(1);
    EXPECT_EQ(first.path, path);
    EXPECT_EQ(first.header("Authorization"), "Bearer " + testKey.toUtf8());
    const ChatRequest firstFollowUp = chatRequest(first.body);
    EXPECT_EQ(firstFollowUp.messageCount, 2);
    EXPECT_EQ(firstFollowUp.system, generalFollowUpPrompt);
    EXPECT_EQ(firstFollowUp.user, u"Assistant: "_s + firstReply + u"\n\nUser: "_s + question);

    EXPECT_TRUE(app.waitForLine(u"Follow-up processed."_s, 20s)) << app.allOutput().constData();
    EXPECT_TRUE(windowShows(u"Your message"_s, question)) << describe(windowMessages()).toStdString();
    EXPECT_TRUE(windowShows(u"Assistant message"_s, followUpReplyShown)) << describe(windowMessages()).toStdString();
    EXPECT_TRUE(E2E::atspi({u"gone"_s, u"Assistant is thinking..."_s}));

    // The second question goes out with the Send button; the server fails it.
    ASSERT_TRUE(E2E::atspi({u"fill"_s, inputName, secondQuestion}));
    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Send"_s}));
    ASSERT_TRUE(server.waitForRequests(3, 20s)) << app.allOutput().constData();
    const ChatRequest secondFollowUp = chatRequest(server.requests().at(2).body);
    EXPECT_EQ(secondFollowUp.system, generalFollowUpPrompt);
    EXPECT_EQ(secondFollowUp.user,
              u"Assistant: "_s + firstReply + u"\n\nUser: "_s + question + u"\n\nAssistant: "_s + followUpReply
                  + u"\n\nUser: "_s + secondQuestion);

    const QString error = u"Error processing follow-up: Server returned an error."_s;
    EXPECT_TRUE(app.waitForLine(error, 20s)) << app.allOutput().constData();
    EXPECT_TRUE(windowShows(u"Assistant message"_s, error)) << describe(windowMessages()).toStdString();
    // The conversation stays usable: the field takes a new question.
    EXPECT_TRUE(E2E::atspi({u"wait"_s, inputName}));
    EXPECT_EQ(server.requests().size(), 3);

    // A third question, and the window closed with Escape while its reply is on the way: the reply still
    // reaches the window's conversation, which ends after it, and the application stays up.
    TestServer::Reply late = TestServer::Reply::json(completion(u"A reply to a closed window."_s));
    late.held = true;
    server.enqueue(path, late);
    ASSERT_TRUE(E2E::atspi({u"fill"_s, inputName, u"One more thing?"_s}));
    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Send"_s}));
    ASSERT_TRUE(server.waitForRequests(4, 20s)) << app.allOutput().constData();
    ASSERT_TRUE(E2E::focusWindow(windowId)) << "the response window does not get the keyboard focus";
    E2E::run(u"xdotool"_s, {u"key"_s, u"--clearmodifiers"_s, u"Escape"_s});
    const QString removed = u"🔽 ResponseWindow removal completed"_s;
    const QString processed = u"Follow-up processed."_s;
    const QString ended = u"🗑️ ResponseViewModel deinit"_s;
    ASSERT_TRUE(app.waitForLine(removed, 20s)) << app.allOutput().constData();
    EXPECT_FALSE(app.lines().contains(ended));
    server.release();
    ASSERT_TRUE(app.waitForLine(ended, 20s)) << app.allOutput().constData();
    const QStringList lines = app.lines();
    EXPECT_EQ(lines.count(processed), 2);
    EXPECT_GT(lines.lastIndexOf(processed), lines.indexOf(removed));
    EXPECT_GT(lines.indexOf(ended), lines.lastIndexOf(processed));

    EXPECT_EQ(app.terminate(), 0);
    EXPECT_FALSE(app.allOutput().contains(testKey.toUtf8()));
}
