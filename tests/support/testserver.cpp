/*
 * Implements the scripted test HTTP server on top of cpp-httplib. One catch-all handler,
 * registered for six methods, records each request under a shared mutex. It then picks a reply
 * from a responder, a queued reply or a standing reply, and writes it out, possibly after holding
 * or delaying it, streaming it without end or cutting it short. start() binds and runs the
 * blocking listen loop on a thread of its own. stop() sets a flag and wakes every waiting handler
 * before stopping the library server. All shared state lives in Private, guarded by one mutex, and
 * every change is signalled through one condition variable.
 */
#include "testserver.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {
// One request per connection: stopping then never waits for an idle keep-alive socket.
constexpr size_t requestsPerConnection = 1;
} // namespace

class TestServer::Private
{
public:
    httplib::Server server;
    std::thread thread;
    int port = -1;

    // Guards every field below; mutable so that the const accessors can lock it.
    mutable std::mutex mutex;
    // Notified when a request is recorded, on release() and on stop(). Held replies, delays,
    // stream intervals and waitForRequests all wait on it.
    mutable std::condition_variable changed;
    bool stopping = false;
    // Never reset once set, so a held reply that arrives after release() goes out at once.
    bool released = false;
    // Bytes of endless chunks accepted by the sink, summed over all connections.
    qsizetype streamed = 0;
    std::map<QString, std::deque<Reply>> queued;
    std::map<QString, Reply> standing;
    std::map<QString, std::function<Reply(const Request &)>> responders;
    QList<Request> requests;

    // Tries the exact path, then "*". For each key a non-empty queue wins over its standing reply.
    // With both /a and "*" scripted, a request to /a drains /a's queue and then gets /a's standing
    // reply; it reaches "*" only when /a has neither. The reply is returned by value, so a
    // standing reply can be served any number of times.
    Reply take(const QString &path)
    {
        std::lock_guard lock(mutex);
        for (const QString &key : {path, QStringLiteral("*")}) {
            auto queue = queued.find(key);
            if (queue != queued.end() && !queue->second.empty()) {
                Reply reply = queue->second.front();
                queue->second.pop_front();
                return reply;
            }
            auto reply = standing.find(key);
            if (reply != standing.end())
                return reply->second;
        }
        return Reply::json(R"({"error":{"message":"no reply scripted for this path"}})", 404);
    }

    // Runs on a library worker thread for each request, so every access to shared state takes the
    // mutex.
    void handle(const httplib::Request &req, httplib::Response &res)
    {
        Request record;
        record.method = QByteArray::fromStdString(req.method);
        // The raw target keeps the query percent-encoded. Splitting at the first '?' turns
        // "/v1/x?a=1&b=2" into path "/v1/x" and rawQuery "a=1&b=2".
        const QByteArray target = QByteArray::fromStdString(req.target);
        const qsizetype question = target.indexOf('?');
        record.path = QString::fromUtf8(question < 0 ? target : target.left(question));
        record.rawQuery = question < 0 ? QString() : QString::fromUtf8(target.mid(question + 1));
        record.query = QUrlQuery(record.rawQuery);
        for (const auto &[name, value] : req.headers)
            // The library files the peer's addresses among the headers; they were never sent.
            if (name != "LOCAL_ADDR" && name != "LOCAL_PORT" && name != "REMOTE_ADDR" && name != "REMOTE_PORT")
                record.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
        record.body = QByteArray::fromStdString(req.body);

        std::function<Reply(const Request &)> responder;
        {
            std::lock_guard lock(mutex);
            requests.append(record);
            // Responders match the exact path only; "*" does not apply to them.
            auto found = responders.find(record.path);
            if (found != responders.end())
                responder = found->second;
        }
        // The responder runs outside the lock, so it may call requests() or other members that
        // lock the mutex.
        const Reply reply = responder ? responder(record) : take(record.path);
        // Wakes waitForRequests now that the request is recorded.
        changed.notify_all();

        // Ends on release() or stop(); a release made earlier lets the reply pass straight
        // through.
        if (reply.held) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return released || stopping; });
        }
        // Comes after the hold, so both can apply; stop() cuts it short.
        if (reply.delay.count() > 0) {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, reply.delay, [this] { return stopping; });
        }
        res.status = reply.status;
        for (const auto &[name, value] : reply.headers)
            res.set_header(name.toStdString(), value.toStdString());
        // An endless body takes precedence over dropAfterBytes and the fixed body.
        if (!reply.endlessChunk.isEmpty()) {
            res.set_chunked_content_provider(
                reply.contentType.toStdString(),
                [this, chunk = reply.endlessChunk, interval = reply.chunkInterval](size_t, httplib::DataSink &sink) {
                    if (!sink.write(chunk.constData(), size_t(chunk.size())))
                        return false;
                    std::unique_lock lock(mutex);
                    streamed += chunk.size();
                    if (interval.count() > 0)
                        changed.wait_for(lock, interval, [this] { return stopping; });
                    return !stopping;
                });
            return;
        }
        if (reply.dropAfterBytes < 0) {
            res.set_content(reply.body.toStdString(), reply.contentType.toStdString());
            return;
        }
        const QByteArray body = reply.body;
        // Clamped to the body's size. A 10-byte body with dropAfterBytes 4 announces length 10,
        // sends bytes 0 to 3 and closes. With 20, sent becomes 10 and the whole body is written
        // before the provider refuses.
        const size_t sent = size_t(std::min(reply.dropAfterBytes, body.size()));
        res.set_content_provider(size_t(body.size()), reply.contentType.toStdString(),
                                 [body, sent](size_t offset, size_t, httplib::DataSink &sink) {
                                     if (offset < sent)
                                         sink.write(body.constData() + offset, sent - offset);
                                     // Refusing to go on makes the server close the connection.
                                     return false;
                                 });
    }
};

TestServer::Reply TestServer::Reply::json(QByteArray body, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

TestServer::Reply TestServer::Reply::html(QByteArray body, int status)
{
    // Same as a JSON reply except for the content type.
    Reply reply = json(std::move(body), status);
    reply.contentType = "text/html";
    return reply;
}

QByteArray TestServer::Request::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

bool TestServer::Request::hasHeader(QByteArrayView name) const
{
    for (const auto &header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// One handler for the pattern ".*" under each of the six methods, so handle() does all routing,
// not the library.
TestServer::TestServer()
    : d(std::make_unique<Private>())
{
    d->server.set_keep_alive_max_count(requestsPerConnection);
    const auto handler = [this](const httplib::Request &req, httplib::Response &res) { d->handle(req, res); };
    d->server.Get(".*", handler);
    d->server.Post(".*", handler);
    d->server.Put(".*", handler);
    d->server.Patch(".*", handler);
    d->server.Delete(".*", handler);
    d->server.Options(".*", handler);
}

TestServer::~TestServer()
{
    stop();
}

bool TestServer::start()
{
    // Already bound: a second call changes nothing.
    if (d->port > 0)
        return true;
    // The system picks a free port on the loopback interface; a non-positive result means binding
    // failed.
    d->port = d->server.bind_to_any_port("127.0.0.1");
    if (d->port <= 0)
        return false;
    // listen_after_bind blocks until the server stops, so it runs on its own thread.
    d->thread = std::thread([this] { d->server.listen_after_bind(); });
    // Polls in 1 ms steps so that the server is running when start() returns.
    while (!d->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// Handlers blocked on a hold, a delay or a stream interval are woken first, so they can return
// before the server stops and the thread is joined. A second call, such as the one from the
// destructor, finds the thread no longer joinable.
void TestServer::stop()
{
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->changed.notify_all();
    if (d->thread.joinable()) {
        d->server.stop();
        d->thread.join();
    }
}

int TestServer::port() const
{
    return d->port;
}

QString TestServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(d->port);
}

void TestServer::setReply(const QString &path, Reply reply)
{
    std::lock_guard lock(d->mutex);
    // Replaces any earlier standing reply for the path.
    d->standing[path] = std::move(reply);
}

void TestServer::enqueue(const QString &path, Reply reply)
{
    std::lock_guard lock(d->mutex);
    // Appends behind replies already queued for the path.
    d->queued[path].push_back(std::move(reply));
}

void TestServer::setResponder(const QString &path, std::function<Reply(const Request &)> responder)
{
    std::lock_guard lock(d->mutex);
    d->responders[path] = std::move(responder);
}

void TestServer::release()
{
    {
        std::lock_guard lock(d->mutex);
        d->released = true;
    }
    d->changed.notify_all();
}

QList<TestServer::Request> TestServer::requests() const
{
    std::lock_guard lock(d->mutex);
    // A copy taken under the lock.
    return d->requests;
}

qsizetype TestServer::bytesStreamed() const
{
    std::lock_guard lock(d->mutex);
    return d->streamed;
}

void TestServer::clearRequests()
{
    std::lock_guard lock(d->mutex);
    // Leaves scripted replies, responders and bytesStreamed as they are.
    d->requests.clear();
}

bool TestServer::waitForRequests(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d->mutex);
    // The predicate is rechecked on every notification. The call returns false if the timeout
    // passes before `count` requests have been recorded since the last clearRequests().
    return d->changed.wait_for(lock, timeout, [&] { return d->requests.size() >= count; });
}
