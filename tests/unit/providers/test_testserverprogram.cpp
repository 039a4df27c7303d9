/*
 * Starts the standalone test server program on a JSON script and checks its behaviour over real
 * HTTP from the test process. The program prints the port it listens on as its first line of
 * output, and the test builds every URL from that number. fetch sends one GET or POST through a
 * QNetworkAccessManager and blocks in a local event loop until the reply finishes, returning the
 * status, the body and the network error together. The process is terminated at the end and must
 * exit with code 0.
 */
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

struct Answer
{
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// A null post selects GET, while an empty but non-null body is still posted. The 10 s transfer
// timeout keeps a stalled server from blocking the local loop forever.
Answer fetch(QNetworkAccessManager &manager, const QString &url, const QByteArray &post = {})
{
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(10000);
    QNetworkReply *reply = post.isNull() ? manager.get(request) : manager.post(request, post);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // The status attribute is 0 when no HTTP reply arrived; everything is read out before the
    // reply is deleted.
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(), reply->error()};
    delete reply;
    return answer;
}

// The program serves a script's replies in order, the last one repeatedly, and lists the requests.
TEST(TestServerProgramTest, ServesScriptAndListsRequests)
{
    QTemporaryDir dir;
    QFile body(dir.filePath(u"reply.json"_s));
    ASSERT_TRUE(body.open(QIODevice::WriteOnly));
    body.write(R"({"from":"file"})");
    body.close();
    QFile script(dir.filePath(u"script.json"_s));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The 429 reply's JSON is given inline, while the second reply takes its body from reply.json,
    // which sits in the same directory as the script.
    script.write(R"({"routes":[{"path":"/v1/chat/completions","replies":[
        {"status":429,"json":{"error":{"message":"slow down"}}},
        {"bodyFile":"reply.json","headers":{"X-Test":"yes"}}]}]})");
    script.close();

    QProcess server;
    server.start(QString::fromUtf8(QW_TEST_SERVER_PROGRAM), {script.fileName()});
    ASSERT_TRUE(server.waitForStarted(5000));
    ASSERT_TRUE(server.waitForReadyRead(5000));
    // The port comes from the first line the program prints; a line that does not parse gives 0
    // and fails the next assertion.
    const int port = server.readLine().trimmed().toInt();
    ASSERT_GT(port, 0);
    const QString base = u"http://127.0.0.1:"_s + QString::number(port);

    QNetworkAccessManager manager;
    const Answer first = fetch(manager, base + u"/v1/chat/completions?x=1"_s, "one");
    EXPECT_EQ(first.status, 429);
    EXPECT_EQ(QJsonDocument::fromJson(first.body)[u"error"_s][u"message"_s].toString(), u"slow down"_s);
    for (int i = 0; i < 2; ++i) {
        const Answer next = fetch(manager, base + u"/v1/chat/completions"_s, "two");
        EXPECT_EQ(next.status, 200);
        EXPECT_EQ(next.body, QByteArray(R"({"from":"file"})"));
    }
    EXPECT_EQ(fetch(manager, base + u"/elsewhere"_s).status, 404);

    // The list has four entries for the four earlier fetches and does not include this /__requests
    // call; the query string is recorded apart from the path.
    const QJsonArray requests = QJsonDocument::fromJson(fetch(manager, base + u"/__requests"_s).body).array();
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0][u"method"_s].toString(), u"POST"_s);
    EXPECT_EQ(requests[0][u"path"_s].toString(), u"/v1/chat/completions"_s);
    EXPECT_EQ(requests[0][u"query"_s].toString(), u"x=1"_s);
    EXPECT_EQ(requests[0][u"body"_s].toString(), u"one"_s);
    EXPECT_EQ(requests[3][u"path"_s].toString(), u"/elsewhere"_s);

    server.terminate();
    EXPECT_TRUE(server.waitForFinished(5000));
    EXPECT_EQ(server.exitCode(), 0);
}

} // namespace
