// qw-test-server: serves scripted replies on 127.0.0.1 for end-to-end tests.
//
//   qw-test-server SCRIPT.json | DIRECTORY
//
// Prints the port it listens on as the first line of standard output, then serves until SIGINT
// or SIGTERM. GET /__requests answers the requests recorded so far as a JSON array of objects
// {method, path, query, headers, body} (the body as UTF-8 text, or base64 under "bodyBase64" when
// it is not valid UTF-8).
//
// A script is {"routes": [{"path": "/v1/chat/completions", "replies": [REPLY, ...]}]}: the
// replies of a route are served in order and the last one keeps answering. The path "*" answers
// any path without a route of its own. A REPLY is {"status": 200, "headers": {"Name": "value"},
// "body": "text" | "json": any JSON value | "bodyFile": "path relative to the script",
// "contentType": "application/json", "delayMs": 0, "dropAfterBytes": -1}.
//
// A directory serves every file under it with status 200 at "/" + its relative path; a file's
// status may be set in a sibling "<name>.status" file holding the number.
#include "testserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

bool loadScript(TestServer &server, const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"cannot read "_s + path;
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        *error = u"not a script: "_s + parseError.errorString();
        return false;
    }
    const QDir base = QFileInfo(path).dir();
    for (const QJsonValue route : doc.object().value(u"routes"_s).toArray()) {
        const QString routePath = route[u"path"_s].toString();
        const QJsonArray replies = route[u"replies"_s].toArray();
        for (qsizetype i = 0; i < replies.size(); ++i) {
            const QJsonObject entry = replies.at(i).toObject();
            TestServer::Reply reply;
            reply.status = entry.value(u"status"_s).toInt(200);
            if (entry.contains(u"json"_s)) {
                const QJsonValue json = entry.value(u"json"_s);
                reply.body = json.isArray() ? QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact)
                                            : QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact);
            } else if (entry.contains(u"bodyFile"_s)) {
                QFile bodyFile(base.filePath(entry.value(u"bodyFile"_s).toString()));
                if (!bodyFile.open(QIODevice::ReadOnly)) {
                    *error = u"cannot read "_s + bodyFile.fileName();
                    return false;
                }
                reply.body = bodyFile.readAll();
            } else {
                reply.body = entry.value(u"body"_s).toString().toUtf8();
            }
            if (entry.contains(u"contentType"_s))
                reply.contentType = entry.value(u"contentType"_s).toString().toUtf8();
            const QJsonObject headers = entry.value(u"headers"_s).toObject();
            for (auto it = headers.begin(); it != headers.end(); ++it)
                reply.headers.append({it.key().toUtf8(), it.value().toString().toUtf8()});
            reply.delay = std::chrono::milliseconds(entry.value(u"delayMs"_s).toInteger(0));
            reply.dropAfterBytes = entry.value(u"dropAfterBytes"_s).toInteger(-1);
            if (i + 1 < replies.size())
                server.enqueue(routePath, reply);
            else
                server.setReply(routePath, reply);
        }
    }
    return true;
}

void loadDirectory(TestServer &server, const QString &path)
{
    const QDir root(QFileInfo(path).absoluteFilePath());
    QDirIterator it(root.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (file.endsWith(u".status"_s))
            continue;
        QFile body(file);
        if (!body.open(QIODevice::ReadOnly))
            continue;
        TestServer::Reply reply = TestServer::Reply::json(body.readAll());
        QFile status(file + u".status"_s);
        if (status.open(QIODevice::ReadOnly))
            reply.status = status.readAll().trimmed().toInt();
        server.setReply(u"/"_s + root.relativeFilePath(file), reply);
    }
}

QJsonArray recordedRequests(const TestServer &server)
{
    QJsonArray list;
    for (const TestServer::Request &request : server.requests()) {
        if (request.path == u"/__requests"_s)
            continue;
        QJsonObject headers;
        for (const auto &[name, value] : request.headers)
            headers.insert(QString::fromUtf8(name), QString::fromUtf8(value));
        QJsonObject entry{{u"method"_s, QString::fromUtf8(request.method)},
                          {u"path"_s, request.path},
                          {u"query"_s, request.rawQuery},
                          {u"headers"_s, headers}};
        if (QByteArrayView(request.body).isValidUtf8())
            entry.insert(u"body"_s, QString::fromUtf8(request.body));
        else
            entry.insert(u"bodyBase64"_s, QString::fromLatin1(request.body.toBase64()));
        list.append(entry);
    }
    return list;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SCRIPT.json | DIRECTORY\n", argv[0]);
        return 2;
    }
    // Blocked before any thread starts, so that only sigwait below receives them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    TestServer server;
    const QString source = QString::fromLocal8Bit(argv[1]);
    QString error;
    if (QFileInfo(source).isDir()) {
        loadDirectory(server, source);
    } else if (!loadScript(server, source, &error)) {
        std::fprintf(stderr, "qw-test-server: %s\n", qPrintable(error));
        return 1;
    }
    server.setResponder(u"/__requests"_s, [&server](const TestServer::Request &) {
        return TestServer::Reply::json(QJsonDocument(recordedRequests(server)).toJson(QJsonDocument::Compact));
    });
    if (!server.start()) {
        std::fprintf(stderr, "qw-test-server: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("%d\n", server.port());
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    return 0;
}
