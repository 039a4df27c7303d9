// The bounded exchange against a local server: how much of a body is read, how long a transfer may
// stall or take, and where redirects may lead under each rule.
#include "foundation/fetch.h"
#include "foundation/network.h"
#include "testserver.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Runs the exchange to its end with the event loop running.
Network::FetchResult await(QCoro::Task<Network::FetchResult> task)
{
    // Runs the exchange on a local event loop until it ends. The coroutine in run starts as soon
    // as it is called, so an exchange refused before any network traffic can set result and call
    // quit before exec is reached.
    QEventLoop loop;
    std::optional<Network::FetchResult> result;
    // Captures loop, result and task by reference; this is sound because the function does not
    // return until the coroutine has written result.
    auto run = [&]() -> QCoro::Task<> {
        result = co_await std::move(task);
        loop.quit();
    };
    // The Task is kept in scope for the whole wait, so the coroutine that fills result and quits
    // the loop outlives the loop.
    QCoro::Task<> runner = run();
    // Skipping exec when the result already exists matters: quit called before exec would not stop
    // a loop started later, and the test would hang.
    if (!result)
        loop.exec();
    // Holds a value here, since the loop only quits after the assignment to result.
    return *result;
}

// A file on this machine that no exchange may read; its path, or "" when it could not be written.
QString localFile(const QTemporaryDir &files)
{
    // Writes a small file into the temporary directory; the caller must keep that directory alive
    // while the file's address is used, because it goes away with the QTemporaryDir.
    QFile local(files.filePath(u"secret.txt"_s));
    // The checks short-circuit in order, so no open is tried in an invalid directory; write
    // returns -1 on error, hence the test for a negative count.
    if (!files.isValid() || !local.open(QIODevice::WriteOnly) || local.write("bytes of a local file") < 0)
        return {};
    return local.fileName();
}

// Names a FetchEnd for failure messages.
const char *endName(Network::FetchEnd end)
{
    switch (end) {
    case Network::FetchEnd::answered:
        return "answered";
    case Network::FetchEnd::failed:
        return "failed";
    case Network::FetchEnd::tooLarge:
        return "tooLarge";
    case Network::FetchEnd::pastDeadline:
        return "pastDeadline";
    case Network::FetchEnd::shutDown:
        return "shutDown";
    }
    // Reached only by a value that matches none of the listed enumerators.
    return "?";
}

// Each test starts two servers; the second gives redirects a different port, and so a different
// origin, to lead to.
class FetchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(other.start());
        // Finished replies are not deleted by the manager.
        manager.setAutoDeleteReplies(false);
    }

    // The path is joined to the base address as text, so it must begin with "/", as in "/moved".
    QUrl at(const QString &path) const { return QUrl(server.baseUrl() + path); }

    Network::FetchResult get(const QString &path, const Network::FetchBounds &bounds)
    {
        return await(Network::get(manager, QNetworkRequest(at(path)), bounds));
    }

    // A byte limit plus a 30 s transfer time-out; cases that are not about stalls stay well inside
    // that time-out, and every other field keeps its FetchBounds default.
    static Network::FetchBounds bounded(qint64 maxBytes)
    {
        Network::FetchBounds bounds;
        bounds.maxBytes = maxBytes;
        bounds.transferTimeout = 30s;
        return bounds;
    }

    TestServer server;
    TestServer other;
    QNetworkAccessManager manager;
};

TEST_F(FetchTest, BodiesAndTimesEndAtTheirBounds)
{
    const QByteArray thousand(1000, 'x');
    // 16 bytes repeated 196615 times is 3,145,840 bytes, more than the 1 MiB default limit, so its
    // case raises the limit to 4 MiB (4,194,304 bytes).
    const QByteArray severalMegabytes = QByteArray("0123456789abcdef").repeated(3 * 64 * 1024 + 7);
    TestServer::Reply longBody = TestServer::Reply::html(severalMegabytes);
    longBody.contentType = "application/octet-stream";
    TestServer::Reply endless = TestServer::Reply::json({});
    endless.contentType = "application/octet-stream";
    // As the case name puts it, the body never ends; with a 1 MiB limit the fetch has to stop
    // after about sixteen 64 KiB chunks.
    endless.endlessChunk = QByteArray(64 * 1024, ' ');
    // Bytes keep coming, so the transfer never stalls, yet at one byte per 50 ms only about 12
    // bytes arrive by the 600 ms deadline, far below any byte limit; only the deadline can end it.
    TestServer::Reply trickle = endless;
    trickle.endlessChunk = " ";
    trickle.chunkInterval = 50ms;
    TestServer::Reply dropped = TestServer::Reply::html(thousand);
    // Of the 1000-byte body only 10 bytes are sent before the connection closes, which Qt reports
    // as RemoteHostClosedError.
    dropped.dropAfterBytes = 10;
    TestServer::Reply silent = TestServer::Reply::html("late");
    // Nothing at all is sent, so the 300 ms transfer time-out fires; with no header received the
    // status stays -1.
    silent.held = true;

    // bound adjusts the default bounds for one case. error and status are checked only for
    // answered and failed ends, and body is the exact body expected.
    struct Case
    {
        const char *name;
        TestServer::Reply reply;
        std::function<void(Network::FetchBounds &)> bound;
        Network::FetchEnd end;
        QNetworkReply::NetworkError error;
        int status;
        QByteArray body;
    } cases[] = {
        {"a body at the limit arrives whole", TestServer::Reply::html(thousand),
         [](Network::FetchBounds &b) { b.maxBytes = 1000; }, Network::FetchEnd::answered, QNetworkReply::NoError, 200,
         thousand},
        {"a body one byte past the limit ends",
         TestServer::Reply::html(thousand + "y"),
         [](Network::FetchBounds &b) { b.maxBytes = 1000; },
         Network::FetchEnd::tooLarge,
         QNetworkReply::NoError,
         200,
         {}},
        {"an endless body ends at the limit",
         endless,
         [](Network::FetchBounds &b) { b.maxBytes = 1024 * 1024; },
         Network::FetchEnd::tooLarge,
         QNetworkReply::NoError,
         200,
         {}},
        {"a body of megabytes is joined whole", longBody, [](Network::FetchBounds &b) { b.maxBytes = 4 * 1024 * 1024; },
         Network::FetchEnd::answered, QNetworkReply::NoError, 200, severalMegabytes},
        {"an error status is an answer", TestServer::Reply::html("not here", 404), [](Network::FetchBounds &) {},
         Network::FetchEnd::answered, QNetworkReply::ContentNotFoundError, 404, "not here"},
        {"a connection closed mid-body fails",
         dropped,
         [](Network::FetchBounds &) {},
         Network::FetchEnd::failed,
         QNetworkReply::RemoteHostClosedError,
         200,
         {}},
        {"a silent server fails at the transfer time-out",
         silent,
         [](Network::FetchBounds &b) { b.transferTimeout = 300ms; },
         Network::FetchEnd::failed,
         QNetworkReply::OperationCanceledError,
         -1,
         {}},
        {"a trickle ends at the deadline",
         trickle,
         [](Network::FetchBounds &b) { b.deadline = QDeadlineTimer(600ms); },
         Network::FetchEnd::pastDeadline,
         QNetworkReply::NoError,
         200,
         {}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own for each case, so that none waits behind the streams of the one before.
        TestServer own;
        ASSERT_TRUE(own.start());
        own.setReply(u"/page"_s, c.reply);
        // Every case starts from a 1 MiB limit and a 30 s time-out, then bound changes what that
        // case tests; for example, the second case lowers the limit to 1000, so its 1001-byte body
        // ends as tooLarge.
        Network::FetchBounds bounds = bounded(1024 * 1024);
        c.bound(bounds);
        // The elapsed time goes into the failure message and also checks that the deadline case
        // did not end early.
        QElapsedTimer clock;
        clock.start();
        const Network::FetchResult result =
            await(Network::get(manager, QNetworkRequest(QUrl(own.baseUrl() + u"/page"_s)), bounds));
        EXPECT_EQ(result.end, c.end) << endName(result.end) << " after " << clock.elapsed() << " ms";
        // A bound that cut the exchange short leaves what Qt said of it aside.
        if (c.end == Network::FetchEnd::answered || c.end == Network::FetchEnd::failed) {
            EXPECT_EQ(result.error, c.error) << result.errorText.toStdString();
            EXPECT_EQ(result.status, c.status);
        }
        // Sizes are compared on their own, so a mismatch on a body of megabytes prints two
        // numbers; the comparison below it uses EXPECT_TRUE so the bytes themselves are never
        // printed.
        EXPECT_EQ(result.body.size(), c.body.size());
        EXPECT_TRUE(result.body == c.body);
        if (c.end == Network::FetchEnd::pastDeadline) {
            // 550 leaves 50 ms of slack below the 600 ms deadline.
            EXPECT_GE(clock.elapsed(), 550);
        }
    }
}

TEST_F(FetchTest, NothingButAWebAddressIsRead)
{
    QTemporaryDir files;
    const QString localPath = localFile(files);
    ASSERT_FALSE(localPath.isEmpty());
    // A file address and a data address both have to fail with ProtocolUnknownError and yield no
    // body.
    for (const QUrl &address : {QUrl::fromLocalFile(localPath), QUrl(u"data:text/plain,inline"_s)}) {
        SCOPED_TRACE(address.toString().toStdString());
        const Network::FetchResult result = await(Network::get(manager, QNetworkRequest(address), bounded(1024)));
        EXPECT_EQ(result.end, Network::FetchEnd::failed) << endName(result.end);
        EXPECT_EQ(result.error, QNetworkReply::ProtocolUnknownError);
        EXPECT_TRUE(result.body.isEmpty());
    }
}

TEST_F(FetchTest, RedirectsLeadWhereTheirRuleAllows)
{
    QTemporaryDir files;
    const QString localPath = localFile(files);
    ASSERT_FALSE(localPath.isEmpty());
    server.setReply(u"/target"_s, TestServer::Reply::html("same origin"));
    other.setReply(u"/target"_s, TestServer::Reply::html("elsewhere"));
    const QString sameOrigin = server.baseUrl() + u"/target"_s;
    const QString otherPort = other.baseUrl() + u"/target"_s;
    // Uses the same port as the main server, so when noLessSafe follows this redirect the main
    // server answers "same origin", while sameOrigin refuses it as another origin.
    const QString otherHostName = u"http://localhost:"_s + QString::number(server.port()) + u"/target"_s;
    const QString localFile = QUrl::fromLocalFile(localPath).toString();
    const QString inlineData = u"data:text/plain,inline"_s;
    // Points at the other server's port, so if this redirect were followed it would show up in
    // that server's request count.
    const QString ftp = u"ftp://127.0.0.1:"_s + QString::number(other.port()) + u"/target"_s;

    using Network::Redirects;
    struct Case
    {
        Redirects rule;
        QString location;
        // The body reached, or empty when the redirect is refused.
        QByteArray reached;
    } cases[] = {
        {Redirects::sameOrigin, sameOrigin, "same origin"}, {Redirects::sameOrigin, otherPort, {}},
        {Redirects::sameOrigin, otherHostName, {}},         {Redirects::noLessSafe, sameOrigin, "same origin"},
        {Redirects::noLessSafe, otherPort, "elsewhere"},    {Redirects::noLessSafe, otherHostName, "same origin"},
    };
    // Copied into a vector so that the scheme cases can be added: 6 listed cases plus 2 rules × 3
    // locations gives 12.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Whatever the rule: never a local file, inline data or another scheme.
    for (const Redirects rule : {Redirects::sameOrigin, Redirects::noLessSafe}) {
        for (const QString &location : {localFile, inlineData, ftp})
            all.push_back({rule, location, {}});
    }
    for (const Case &c : all) {
        SCOPED_TRACE(c.location.toStdString() + " under rule " + std::to_string(int(c.rule)));
        // /moved is set again for each case with a new Location, replacing the previous case's
        // reply.
        TestServer::Reply moved = TestServer::Reply::html("moved", 302);
        moved.headers.append({"Location", c.location.toUtf8()});
        server.setReply(u"/moved"_s, moved);
        // Counted first, so a refused redirect can be shown to have sent nothing to the other
        // server.
        const qsizetype otherBefore = other.requests().size();
        Network::FetchBounds bounds = bounded(1024);
        bounds.redirects = c.rule;
        const Network::FetchResult result = get(u"/moved"_s, bounds);
        if (c.reached.isEmpty()) {
            EXPECT_EQ(result.end, Network::FetchEnd::failed) << endName(result.end);
            EXPECT_TRUE(result.body.isEmpty()) << result.body.constData();
            EXPECT_EQ(other.requests().size(), otherBefore);
        } else {
            EXPECT_EQ(result.end, Network::FetchEnd::answered) << endName(result.end);
            EXPECT_EQ(result.status, 200);
            EXPECT_EQ(result.body, c.reached);
        }
    }
}

TEST_F(FetchTest, RedirectsEndAfterTheirCount)
{
    server.setReply(u"/end"_s, TestServer::Reply::html("end of the chain"));
    // Builds the chain /hop1 → /hop2 → /hop3 → /end, which takes three redirects to finish.
    for (const QString &hop : {u"1"_s, u"2"_s, u"3"_s}) {
        TestServer::Reply moved = TestServer::Reply::html("moved", 302);
        const QString next = hop == u"3"_s ? u"/end"_s : u"/hop"_s + QString::number(hop.toInt() + 1);
        moved.headers.append({"Location", (server.baseUrl() + next).toUtf8()});
        server.setReply(u"/hop"_s + hop, moved);
    }
    // With a limit of 2, /hop3 is still asked for, but following its 302 would be the third
    // redirect, so /end is never requested.
    struct Case
    {
        int maxRedirects;
        Network::FetchEnd end;
        QStringList asked;
    } cases[] = {
        {3, Network::FetchEnd::answered, {u"/hop1"_s, u"/hop2"_s, u"/hop3"_s, u"/end"_s}},
        {2, Network::FetchEnd::failed, {u"/hop1"_s, u"/hop2"_s, u"/hop3"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxRedirects);
        Network::FetchBounds bounds = bounded(1024);
        bounds.redirects = Network::Redirects::noLessSafe;
        bounds.maxRedirects = c.maxRedirects;
        // Cleared for each case, so only this case's requests are compared.
        server.clearRequests();
        const Network::FetchResult result = get(u"/hop1"_s, bounds);
        EXPECT_EQ(result.end, c.end) << endName(result.end);
        EXPECT_EQ(result.body, c.end == Network::FetchEnd::answered ? QByteArray("end of the chain") : QByteArray());
        // The chain is followed to its end, or refused before the hop past the count is asked for.
        QStringList asked;
        for (const TestServer::Request &request : server.requests())
            asked.append(request.path);
        // A path asked for more than once counts once, in the order it was first asked.
        asked.removeDuplicates();
        EXPECT_EQ(asked, c.asked);
        if (c.end == Network::FetchEnd::failed) {
            EXPECT_EQ(result.error, QNetworkReply::TooManyRedirectsError);
        }
    }
}

// A post carries its body and headers, also along a redirect within its origin.
TEST_F(FetchTest, PostCarriesItsBodyAlongARedirectWithinItsOrigin)
{
    // A 307 keeps the method and body across the redirect, so both requests should arrive as the
    // same POST.
    TestServer::Reply moved = TestServer::Reply::html("moved", 307);
    moved.headers.append({"Location", (server.baseUrl() + u"/answer"_s).toUtf8()});
    server.setReply(u"/ask"_s, moved);
    server.setReply(u"/answer"_s, TestServer::Reply::json(R"({"ok":true})"));
    QNetworkRequest request(at(u"/ask"_s));
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", "Bearer secret");
    const QByteArray body = R"({"question":"why"})";
    const Network::FetchResult result = await(Network::post(manager, request, body, bounded(1024)));
    EXPECT_EQ(result.end, Network::FetchEnd::answered) << endName(result.end);
    EXPECT_EQ(result.body, R"({"ok":true})");
    const QList<TestServer::Request> requests = server.requests();
    // One request for /ask and one for /answer, and each must carry the body and the Authorization
    // header.
    ASSERT_EQ(requests.size(), 2);
    for (const TestServer::Request &sent : requests) {
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.body, body);
        EXPECT_EQ(sent.header("Authorization"), "Bearer secret");
    }
}

} // namespace
