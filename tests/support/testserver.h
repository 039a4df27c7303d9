#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

// A local HTTP server standing in for the language-model services in tests. It listens on
// 127.0.0.1 on a port of the system's choosing, records every request, and answers each path
// with scripted replies. It runs on threads of its own, so the test's event loop stays free.
class TestServer final
{
public:
    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        // Further headers, sent as given.
        QList<std::pair<QByteArray, QByteArray>> headers;
        // Waited before the status line goes out.
        std::chrono::milliseconds delay{0};
        // When not negative: the full length is announced, this many bytes of the body are sent and
        // then the connection is closed.
        qsizetype dropAfterBytes = -1;
        // When not empty, the body: this chunk again and again (chunked transfer), one every
        // `chunkInterval`, without end until the client goes away or the server stops.
        QByteArray endlessChunk;
        std::chrono::milliseconds chunkInterval{0};
        // Held back until release() (or stop()): a reply that is late for exactly as long as the
        // test needs, however slow the machine.
        bool held = false;

        static Reply json(QByteArray body, int status = 200);
        static Reply html(QByteArray body, int status = 200);
    };

    struct Request
    {
        QByteArray method;
        // The path as sent, without the query.
        QString path;
        // The query as sent (still percent-encoded), and parsed.
        QString rawQuery;
        QUrlQuery query;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;

        // The first header of that name, compared without regard to case; empty when absent.
        QByteArray header(QByteArrayView name) const;
        bool hasHeader(QByteArrayView name) const;
    };

    TestServer();
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    // Binds and starts serving; false when no port could be bound.
    bool start();
    void stop();
    int port() const;
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

    // The reply for `path` whenever nothing is queued for it. The path "*" answers any path
    // that has no reply of its own. Unscripted paths get 404.
    void setReply(const QString &path, Reply reply);
    // A reply served once, before the standing one; queued replies go out in order.
    void enqueue(const QString &path, Reply reply);

    // Computes the reply for `path` from the request; it runs on a server thread and takes
    // precedence over scripted replies.
    void setResponder(const QString &path, std::function<Reply(const Request &)> responder);

    // Lets every held reply go out, those waiting now and those still to come.
    void release();

    QList<Request> requests() const;
    // The bytes of endless bodies written to clients so far.
    qsizetype bytesStreamed() const;
    void clearRequests();
    // Waits (without an event loop: the server has its own threads) until `count` requests arrived.
    bool waitForRequests(int count, std::chrono::milliseconds timeout) const;

private:
    class Private;
    std::unique_ptr<Private> d;
};
