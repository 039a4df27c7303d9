// The bounds of a provider request against hostile or broken servers: redirects to other origins,
// endless and trickling bodies, image addresses that never answer or never end, and the log lines
// and error texts such replies produce.
#include "providers/geminiprovider.h"
#include "providers/geminireply.h"
#include "providers/httpexchange.h"
#include "providers/lineprinter.h"
#include "providers/openaiprovider.h"
#include "providertestutil.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Paths the test server keys its replies on; path() picks one per test parameter, so every reply
// and redirect below is set on the endpoint that the provider under test posts to.
const QString openAIPath = u"/v1/chat/completions"_s;
const QString geminiPath = u"/v1beta/models/gemini-2.0-flash:generateContent"_s;
// Minimal successful bodies in each provider's reply shape; both carry the text "Hi there" that
// the tests expect back.
const QByteArray openAIOk = R"({"choices":[{"message":{"role":"assistant","content":"Hi there"}}]})";
const QByteArray geminiOk = R"({"candidates":[{"content":{"parts":[{"text":"Hi there"}]}}]})";
// The three-byte UTF-8 byte order mark; the tests put it, or parts of it, in front of or inside a
// reply body.
const QByteArray bom = "\xEF\xBB\xBF";

// The process's resident-memory high-water mark in MB, reset by resetPeakMemory.
qint64 peakMemoryMb()
{
    // Reads the Linux per-process status file. Where it cannot be opened the function returns -1
    // both before and after, so the memory checks below see a difference of zero.
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The line reads like "VmHWM:   204800 kB": mid(6) drops the label, trimming and splitting
    // leave the number first, and dividing by 1024 turns kB into MB, so 204800 kB gives 200.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    // Also -1 when the status file has no VmHWM line.
    return -1;
}

// AddressSanitizer keeps freed memory in quarantine for a while, so freed buffers still count.
constexpr qint64 memoryScale =
#ifdef QW_SANITIZED_BUILD
    3;
#else
    // Multiplies the memory allowances below, so 200 MB becomes 600 MB in a sanitized build.
    1;
#endif

// Writing "5" to clear_refs resets the high-water mark to the current resident size, so a later
// peak reflects only what happened since. If the file cannot be opened nothing is reset, and the
// peak may include memory used by earlier tests.
void resetPeakMemory()
{
    QFile clear(u"/proc/self/clear_refs"_s);
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Parameterized by a provider name, "openai" or "gemini". Every helper picks that provider's path,
// reply shape and class, so each TEST_P runs once per provider against the server from ServerTest.
class ProviderBoundsTest : public ServerTest, public ::testing::WithParamInterface<QString>
{
protected:
    // Any parameter other than "gemini" is treated as OpenAI.
    bool isGemini() const { return GetParam() == u"gemini"_s; }
    QString path() const { return isGemini() ? geminiPath : openAIPath; }
    QByteArray okReply() const { return isGemini() ? geminiOk : openAIOk; }

    // Builds a new provider on each call with the fixture's bounds as they are at that moment. The
    // OpenAI provider is pointed at the test server under /v1, which with its chat path gives
    // openAIPath.
    std::unique_ptr<AIProvider> provider(const QString &key = testKey) const
    {
        std::unique_ptr<AIProvider> made;
        if (isGemini())
            made = std::make_unique<GeminiProvider>(GeminiConfig{key, u"gemini-2.0-flash"_s});
        else
            made = std::make_unique<OpenAIProvider>(OpenAIConfig{key, server.baseUrl() + u"/v1"_s, {}, {}, u"m"_s});
        // Applied when the provider is made, so a test must change bounds before calling send or
        // failure.
        made->setTimeBounds(bounds);
        return made;
    }

    // Sends the prompt "hello" with no other inputs and waits for the result. The scope guard runs
    // on every exit, normal or by exception, and checks that the provider is no longer processing,
    // so a failed request must not leave work running.
    AIResponse send(const QString &key = testKey)
    {
        std::unique_ptr<AIProvider> p = provider(key);
        auto guard = qScopeGuard([&] { EXPECT_FALSE(p->isProcessing()); });
        return awaitResponse(p->generateResponse(std::nullopt, u"hello"_s, {}, std::nullopt));
    }

    // Runs send and returns the error of type E it raised, if any; each test asserts that an error
    // came back before reading it.
    template<typename E>
    std::optional<E> failure(const QString &key = testKey)
    {
        return errorOf<E>([&] { send(key); });
    }

    // Default-constructed for each test; a test shortens one limit at a time before sending.
    AIProvider::TimeBounds bounds;
};

// Each of the three foreign targets is tried with all four redirect codes, twelve requests in all,
// and each must fail with InsecureRedirectError.
TEST_P(ProviderBoundsTest, RedirectsStayWithinTheirOrigin)
{
    // A second server on another port stands for a foreign origin. It answers every path with a
    // valid reply, so any request that got through would show in its request list, which is
    // checked after the loop.
    TestServer other;
    ASSERT_TRUE(other.start());
    other.setReply(u"*"_s, TestServer::Reply::json(okReply()));

    // Another origin: another port, another scheme on the same host and port, and another name
    // for the same host on the same port.
    const QStringList targets{other.baseUrl() + path(),
                              u"https://127.0.0.1:"_s + QString::number(server.port()) + path(),
                              u"http://localhost:"_s + QString::number(server.port()) + path()};
    for (const QString &target : targets) {
        for (const int status : {301, 302, 307, 308}) {
            SCOPED_TRACE(target.toStdString() + " " + std::to_string(status));
            // The body of the redirect is an empty object; only the status and the Location header
            // matter.
            TestServer::Reply moved = TestServer::Reply::json("{}", status);
            moved.headers.append({"Location", target.toUtf8()});
            server.enqueue(path(), moved);
            const auto error = failure<NetworkError>();
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), QNetworkReply::InsecureRedirectError);
            EXPECT_EQ(error->localizedDescription(),
                      u"The server redirected the request to another address, which is not followed."_s);
        }
    }
    // The foreign server saw no request at all: the redirect is refused before it is followed, not
    // after the reply comes back.
    EXPECT_TRUE(other.requests().isEmpty());

    // Within the origin the request follows, with its headers.
    for (const int status : {307, 308}) {
        SCOPED_TRACE(status);
        // Cleared so that the two requests counted below are this round's original request and the
        // one that followed it.
        server.clearRequests();
        // Only 307 and 308 are used here, because these redirect codes keep the method and body,
        // which the POST check below needs.
        TestServer::Reply moved = TestServer::Reply::json("{}", status);
        moved.headers.append({"Location", (server.baseUrl() + u"/moved"_s).toUtf8()});
        server.enqueue(path(), moved);
        // The followed request lands on /moved, which serves the normal success reply.
        server.setReply(u"/moved"_s, TestServer::Reply::json(okReply()));
        EXPECT_EQ(send().text, u"Hi there"_s);
        ASSERT_EQ(server.requests().size(), 2);
        const TestServer::Request followed = server.requests().at(1);
        EXPECT_EQ(followed.path, u"/moved"_s);
        EXPECT_EQ(followed.method, "POST");
        // The OpenAI provider sends its key as a Bearer header, and that header must survive the
        // redirect. The Gemini provider sends no Authorization header, so none may appear.
        EXPECT_EQ(followed.header("Authorization"), isGemini() ? QByteArray() : "Bearer " + testKey.toUtf8());
    }
}

// An endless body ends at the reply limit with an error naming it, in bounded memory and without
// stalling the main thread.
TEST_P(ProviderBoundsTest, EndlessReplyEndsAtTheSizeLimit)
{
    // endlessChunk makes the server send the same 64 KB of spaces over and over with no end;
    // reaching 32 MB takes 512 such chunks.
    TestServer::Reply endless = TestServer::Reply::json({});
    // Of a type the server does not compress: the client reads every byte.
    endless.contentType = "application/octet-stream";
    endless.endlessChunk = QByteArray(64 * 1024, ' ');
    server.setReply(path(), endless);
    // The high-water mark is reset first, so the difference measures only this request.
    resetPeakMemory();
    const qint64 before = peakMemoryMb();
    // Records the longest time the event loop went without running, both in wall-clock time and in
    // CPU time, while the request runs.
    EventLoopGapMeter probe;
    QElapsedTimer clock;
    clock.start();
    const auto error = failure<ProviderError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), u"The reply is larger than the limit of 32 MB."_s);
    // A size overrun has no HTTP or network code, so the error carries -1.
    EXPECT_EQ(error->code(), -1);
    const qint64 peak = peakMemoryMb();
    // Printed for a person reading the test output; the checks follow.
    std::printf("endless reply (%s): %lld ms, longest loop gap %lld ms (%lld ms of it on the CPU), peak memory %lld "
                "MB (from %lld MB)\n",
                qPrintable(GetParam()), clock.elapsed(), probe.longestGap(), probe.longestBusyGap(), peak, before);
    // The limit and one or two copies of it, never the gigabytes of an unbounded read.
    EXPECT_LT(peak - before, 200 * memoryScale);
    // The main thread's own work within a gap, whatever the load: the body is read off it.
    EXPECT_LT(probe.longestBusyGap(), responsiveGapLimitMs);
    // The wall-clock gap allows for a loaded machine, where the server and network threads
    // compete for the cores.
    EXPECT_LT(probe.longestGap(), responsiveGapLimitMs * machineLoadFactor());
}

// A body far longer than one read, yet under the 32 MB limit: 200,000 copies of a 23-byte sentence
// come to about 4.6 MB.
TEST_P(ProviderBoundsTest, LongReplyWithinTheLimitArrivesWhole)
{
    // Several megabytes: read in many pieces and joined off the main thread.
    const QByteArray text = "First line.\\n" + QByteArray("Words of a long reply. ").repeated(200'000) + "Last line.";
    const QByteArray body = isGemini()
        ? QByteArray(R"({"candidates":[{"content":{"parts":[{"text":")" + text + R"("}]}}]})")
        : QByteArray(R"({"choices":[{"message":{"role":"assistant","content":")" + text + R"("}}]})");
    server.setReply(path(), TestServer::Reply::json(body));
    const QString received = send().text;
    EXPECT_TRUE(received.startsWith(u"First line.\n"_s)) << received.left(40).toStdString();
    EXPECT_TRUE(received.endsWith(u"Last line."_s)) << received.right(40).toStdString();
    // The exact count shows that no piece was lost or repeated where the pieces were joined.
    EXPECT_EQ(received.count(u"Words of a long reply."_s), 200'000);
}

TEST_P(ProviderBoundsTest, TrickleEndsAtTheRequestDeadline)
{
    // One space every 100 ms: the transfer never goes quiet long enough for the transfer timeout
    // and never grows toward the size limit, so only the request deadline can end it.
    TestServer::Reply trickle = TestServer::Reply::json({});
    trickle.contentType = "application/octet-stream";
    trickle.endlessChunk = " ";
    trickle.chunkInterval = 100ms;
    server.setReply(path(), trickle);
    // A deadline of 1.5 s makes the message show a fraction, "1.5 seconds".
    bounds.requestDeadline = 1500ms;
    QElapsedTimer clock;
    clock.start();
    const auto error = failure<ProviderError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), u"The request took longer than the limit of 1.5 seconds."_s);
    // The error may come no earlier than 100 ms before the deadline; the upper bound leaves 5 s of
    // slack scaled by timeLimitScale.
    EXPECT_GE(clock.elapsed(), 1400);
    EXPECT_LT(clock.elapsed(), 1500 + 5000 * timeLimitScale);
}

TEST_P(ProviderBoundsTest, SilentServerTimesOutWithAPlainMessage)
{
    // The server holds back its correct reply for 30 s, far past the 1 s transfer timeout, so the
    // timeout fires before any byte arrives.
    TestServer::Reply silent = TestServer::Reply::json(okReply());
    silent.delay = 30s;
    server.setReply(path(), silent);
    bounds.transferTimeout = 1s;
    const auto error = failure<NetworkError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QNetworkReply::TimeoutError);
    // Exactly one second is written in the singular.
    EXPECT_EQ(error->localizedDescription(), u"The request timed out after 1 second."_s);
}

// A one-letter key must not garble Qt's texts: it is taken out only where the URL carries it.
TEST_P(ProviderBoundsTest, ShortKeyLeavesErrorTextsWhole)
{
    // With the server stopped the connection is refused. The text "Connection refused" contains
    // the letter "e", so replacing the key "e" everywhere in the text would garble it.
    server.stop();
    const auto error = failure<NetworkError>(u"e"_s);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(error->localizedDescription(), u"Connection refused"_s);
}

// Runs every TEST_P above once with "openai" and once with "gemini".
INSTANTIATE_TEST_SUITE_P(BothProviders, ProviderBoundsTest, ::testing::Values(u"openai"_s, u"gemini"_s));

// Going by the cases, the key is replaced by <key> only where it is the whole value of a key=
// query parameter in a URL inside the text, matched raw or percent-encoded (k/y+z also appears as
// k%2Fy%2Bz). A longer value, another parameter name, free text or an empty key leaves the text
// unchanged.
TEST(HttpExchangeTest, ScrubsTheKeyOnlyInTheQueryThatCarriesIt)
{
    const QString url = u"http://h/v1beta/models/m:generateContent?key="_s;
    struct Case
    {
        QString text;
        QString key;
        QString expected;
    } cases[] = {
        {u"Operation canceled"_s, u"a"_s, u"Operation canceled"_s},
        {u"Error transferring "_s + url + u"a - server replied: Not Found"_s, u"a"_s,
         u"Error transferring "_s + url + u"<key> - server replied: Not Found"_s},
        {u"Error transferring "_s + url + u"k%2Fy%2Bz - server replied"_s, u"k/y+z"_s,
         u"Error transferring "_s + url + u"<key> - server replied"_s},
        {u"at "_s + url + u"k/y+z"_s, u"k/y+z"_s, u"at "_s + url + u"<key>"_s},
        {u"http://h/x?a=1&key=secret&b=2"_s, u"secret"_s, u"http://h/x?a=1&key=<key>&b=2"_s},
        // Not the whole value of the parameter, or not the key parameter: left alone.
        {u"http://h/x?key=secretive"_s, u"secret"_s, u"http://h/x?key=secretive"_s},
        {u"http://h/x?monkey=secret"_s, u"secret"_s, u"http://h/x?monkey=secret"_s},
        {u"the secret is out"_s, u"secret"_s, u"the secret is out"_s},
        {u"anything"_s, u""_s, u"anything"_s},
    };
    // The input text is printed with any failure so the case can be identified.
    for (const Case &c : cases)
        EXPECT_EQ(HttpExchange::scrubbedQueryKey(c.text, c.key), c.expected) << c.text.toStdString();
}

// These checks also pin the values of the Limits constants: changing a limit changes the texts
// expected here. Whole durations read as "60 seconds" or "3 minutes", a single unit is singular,
// and 1.5 s keeps its fraction; sizes read in MB or KB, while 1000, below 1 KB, stays in bytes.
TEST(HttpExchangeTest, LimitsAreDescribedInPlainUnits)
{
    EXPECT_EQ(HttpExchange::describeDuration(Limits::requestIdleTimeout), u"60 seconds"_s);
    EXPECT_EQ(HttpExchange::describeDuration(Limits::defaultRequestDeadline), u"3 minutes"_s);
    EXPECT_EQ(HttpExchange::describeDuration(Limits::replyImageUrlTime), u"30 seconds"_s);
    EXPECT_EQ(HttpExchange::describeDuration(1s), u"1 second"_s);
    EXPECT_EQ(HttpExchange::describeDuration(1500ms), u"1.5 seconds"_s);
    EXPECT_EQ(Limits::sizeText(Limits::replyBytes), u"32 MB"_s);
    EXPECT_EQ(Limits::sizeText(Limits::replyImageUrlBytes), u"20 MB"_s);
    EXPECT_EQ(Limits::sizeText(16 * 1024), u"16 KB"_s);
    EXPECT_EQ(Limits::sizeText(1000), u"1000 bytes"_s);
}

// Covers Gemini replies whose parts are generateImage function calls naming image URLs on the test
// server. The provider fetches each URL, so each test controls those fetches through
// server.setReply.
class GeminiImageBoundsTest : public ServerTest
{
protected:
    // A reply whose parts name these image addresses.
    QByteArray replyNaming(const QStringList &paths) const
    {
        // The parts are joined with commas, so an empty list gives an empty parts array.
        QByteArray parts;
        for (const QString &p : paths) {
            if (!parts.isEmpty())
                parts += ',';
            parts += R"({"functionCall":{"name":"generateImage","args":{"imageUrl":")" + (server.baseUrl() + p).toUtf8()
                + R"("}}})";
        }
        return R"({"candidates":[{"content":{"parts":[)" + parts + "]}}]}";
    }

    AIResponse send()
    {
        // A new provider for each send, carrying the bounds as they are at that moment.
        GeminiProvider provider(GeminiConfig{testKey, u"gemini-2.0-flash"_s});
        provider.setTimeBounds(bounds);
        return awaitResponse(provider.generateResponse(std::nullopt, u"hello"_s, {}, std::nullopt));
    }

    AIProvider::TimeBounds bounds;
};

TEST_F(GeminiImageBoundsTest, AddressesThatNeverAnswerEndAtTheImageTimeLimit)
{
    // The reply is held back for an hour, so nothing arrives and only a time limit can end the
    // reading.
    TestServer::Reply never = TestServer::Reply::json("");
    never.delay = 3600s;
    never.contentType = "image/png";
    server.setReply(u"/never.png"_s, never);
    server.setReply(
        geminiPath,
        TestServer::Reply::json(replyNaming({u"/never.png"_s, u"/never.png"_s, u"/never.png"_s, u"/never.png"_s})));
    // The image limit applies to the reading of the named addresses after the main reply has
    // arrived.
    bounds.imageUrlTime = 1s;
    EventLoopGapMeter probe;
    QElapsedTimer clock;
    clock.start();
    const auto error = errorOf<ProviderError>([&] { send(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(),
              u"Reading the images of the reply took longer than the limit of 1 second."_s);
    std::printf("4 image addresses that never answer: %lld ms, longest loop gap %lld ms\n", clock.elapsed(),
                probe.longestGap());
    EXPECT_LT(clock.elapsed(), 1000 + 5000 * timeLimitScale);

    // The request's own deadline, when it comes first, is the limit named.
    bounds.imageUrlTime = 30s;
    // A 1 s deadline against a 30 s image limit: the deadline expires first, and the message must
    // name it.
    bounds.requestDeadline = 1s;
    const auto deadline = errorOf<ProviderError>([&] { send(); });
    ASSERT_TRUE(deadline);
    EXPECT_EQ(deadline->localizedDescription(), u"The request took longer than the limit of 1 second."_s);
}

TEST_F(GeminiImageBoundsTest, ImagesAreLimitedInSizeAndCount)
{
    // One image address streams 64 KB chunks forever; another returns the bytes "tiny image" at
    // once.
    TestServer::Reply endless = TestServer::Reply::json({});
    endless.contentType = "image/png";
    endless.endlessChunk = QByteArray(64 * 1024, 'p');
    server.setReply(u"/endless.png"_s, endless);
    TestServer::Reply small = TestServer::Reply::json("tiny image");
    small.contentType = "image/png";
    server.setReply(u"/small.png"_s, small);

    // The small image is named first, and the endless one must then stop at 20 MB and fail the
    // whole reply.
    server.setReply(geminiPath, TestServer::Reply::json(replyNaming({u"/small.png"_s, u"/endless.png"_s})));
    resetPeakMemory();
    const qint64 before = peakMemoryMb();
    const auto tooLarge = errorOf<ProviderError>([&] { send(); });
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->localizedDescription(), u"An image in the reply is larger than the limit of 20 MB."_s);
    std::printf("endless image address: peak memory %lld MB (from %lld MB)\n", peakMemoryMb(), before);
    // The 20 MB image limit plus copies of it stays well under 150 MB, scaled up for sanitized
    // builds.
    EXPECT_LT(peakMemoryMb() - before, 150 * memoryScale);

    // Limits::replyImageUrls addresses, exactly at the limit, all arrive in order with their
    // bytes.
    const QStringList eight(Limits::replyImageUrls, u"/small.png"_s);
    server.setReply(geminiPath, TestServer::Reply::json(replyNaming(eight)));
    EXPECT_EQ(send().images, QList<QByteArray>(Limits::replyImageUrls, "tiny image"));

    // One address more than the limit fails the whole reply with a message naming the limit.
    server.setReply(geminiPath, TestServer::Reply::json(replyNaming(eight + QStringList{u"/small.png"_s})));
    const auto tooMany = errorOf<ProviderError>([&] { send(); });
    ASSERT_TRUE(tooMany);
    EXPECT_EQ(tooMany->localizedDescription(),
              u"The reply names more than 8 image addresses, the limit for one reply."_s);
}

// An image address that redirects is followed to other web addresses only: never to a local file,
// to inline data or to another scheme.
TEST_F(GeminiImageBoundsTest, ImageAddressRedirectsReachOnlyWebAddresses)
{
    // The other server stands for a different web address; each case redirects the image address
    // to it or elsewhere.
    TestServer other;
    ASSERT_TRUE(other.start());
    TestServer::Reply webImage = TestServer::Reply::json("image from another web server");
    webImage.contentType = "image/png";
    other.setReply(u"/image.png"_s, webImage);
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    // A real file on disk, so a followed file redirect would put its bytes among the images.
    const QString localPath = files.filePath(u"secret.png"_s);
    {
        QFile local(localPath);
        ASSERT_TRUE(local.open(QIODevice::WriteOnly));
        local.write("bytes of a local file");
    }
    const QByteArray inlineBytes = "inline data bytes";
    struct Case
    {
        QString location;
        QByteArray reached; // the bytes behind the target
        // Whether the target's bytes must appear among the returned images.
        bool followed;
    } cases[] = {
        {other.baseUrl() + u"/image.png"_s, "image from another web server", true},
        {QUrl::fromLocalFile(localPath).toString(), "bytes of a local file", false},
        {u"data:image/png;base64,"_s + QString::fromLatin1(inlineBytes.toBase64()), inlineBytes, false},
        {u"ftp://127.0.0.1:"_s + QString::number(other.port()) + u"/image.png"_s, "image from another web server",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        TestServer::Reply moved = TestServer::Reply::json("{}", 302);
        moved.headers.append({"Location", c.location.toUtf8()});
        server.setReply(u"/moved.png"_s, moved);
        server.setReply(geminiPath, TestServer::Reply::json(replyNaming({u"/moved.png"_s})));
        // Counted before each case, because earlier cases may have added requests.
        const qsizetype before = other.requests().size();
        const QList<QByteArray> images = send().images;
        // A refused redirect does not fail the reply: send returns normally, and the target's
        // bytes are not among the images.
        EXPECT_EQ(images.contains(c.reached), c.followed);
        // For refused cases the other server's request count must not grow, which tells the ftp
        // case apart, since its bytes would match the web case.
        if (!c.followed) {
            EXPECT_EQ(other.requests().size(), before);
        }
    }
}

TEST_F(GeminiImageBoundsTest, ByteOrderMarkBeforeTheReplyIsSkipped)
{
    // A byte order mark followed by a valid body reads normally.
    server.setReply(geminiPath, TestServer::Reply::json(bom + geminiOk));
    EXPECT_EQ(send().text, u"Hi there"_s);

    // Only at the very start: elsewhere it is not JSON, as for the platform's reader.
    const QList<QByteArray> bodies{" " + bom + geminiOk, geminiOk.left(1) + bom + geminiOk.mid(1),
                                   bom.left(2) + geminiOk, bom};
    // The mark after a space, inside the JSON, as only two of its three bytes, or alone with no
    // JSON: each must raise JsonError.
    for (const QByteArray &body : bodies) {
        // Parses the body as a reply with status 200 without any network.
        const auto error = errorOf<JsonError>([&] { readGeminiReply(200, body, {}); });
        EXPECT_TRUE(error) << body.toStdString();
    }
}

// One reply prints a few times 16 KB of its content at most, however large it is.
TEST(ProviderLogTest, ReplyLinesAreBounded)
{
    // Two text parts of 1 MB each, 2 MB of content, against a log budget of a few times 16 KB.
    const QByteArray text(1024 * 1024, 'w');
    const QByteArray body =
        R"({"candidates":[{"content":{"parts":[{"text":")" + text + R"("},{"text":")" + text + R"("}]}}]})";
    LogCapture log;
    EXPECT_EQ(readGeminiReply(200, body, {}).text.size(), 2 * text.size());
    qsizetype printed = 0;
    for (const QString &line : log.lines()) {
        // Each line holds at most logBodyBytes of content, plus 100 characters for the prefix and
        // the note of what was left out.
        EXPECT_LE(line.size(), Limits::logBodyBytes + 100) << line.left(80).toStdString();
        printed += line.size();
    }
    EXPECT_LE(printed, Limits::logBodyBudget + 2000);
    const QStringList lines = log.lines();
    const auto full = std::find_if(lines.cbegin(), lines.cend(),
                                   [](const QString &line) { return line.startsWith(u"Full JSON response: "_s); });
    ASSERT_NE(full, lines.cend());
    // The full response line ends with the number of bytes not shown: the body size minus
    // logBodyBytes.
    EXPECT_TRUE(full->endsWith(u"… ("_s + QString::number(body.size() - Limits::logBodyBytes) + u" bytes left out)"_s));

    // An error message of the same size.
    LogCapture errorLog;
    const QByteArray error = R"({"error":{"message":")" + text + R"("}})";
    // A 500 reply whose error message is 1 MB must still raise an error and log exactly one line,
    // starting with the message and cut to the same bound.
    EXPECT_TRUE(errorOf<ProviderError>([&] { readGeminiReply(500, error, {}); }));
    ASSERT_EQ(errorLog.lines().size(), 1);
    EXPECT_TRUE(errorLog.lines().front().startsWith(u"API Error: www"_s));
    EXPECT_LE(errorLog.lines().front().size(), Limits::logBodyBytes + 100);
}

TEST(ProviderLogTest, LinesAreCutOnCharacterBoundaries)
{
    // "é" takes two bytes in UTF-8, so the text is 40000 bytes long and every odd byte count would
    // end in the middle of a character.
    const QByteArray text = QString(20000, QChar(u'é')).toUtf8();
    // cutAt returns a byte count no greater than the limit that ends on a character boundary,
    // including limits of 0 and odd limits.
    for (const qsizetype limit : {0, 1, 2, 3, 16383, 16384})
        EXPECT_TRUE(text.first(LinePrinter::cutAt(text, limit)).isValidUtf8()) << limit;
    // A limit of 3 falls inside the second "é", so the cut backs off to 2; a text shorter than the
    // limit keeps all of its 5 bytes.
    EXPECT_EQ(LinePrinter::cutAt(text, 3), 2);
    EXPECT_EQ(LinePrinter::cutAt("short", 16), 5);
    LogCapture log;
    LinePrinter().print(u"Text: ", text);
    ASSERT_EQ(log.lines().size(), 1);
    // One line: the prefix, the first logBodyBytes bytes shown as logBodyBytes/2 characters, an
    // ellipsis, and the count of bytes omitted, 40000 minus logBodyBytes.
    EXPECT_EQ(log.lines().front(),
              u"Text: "_s + QString(Limits::logBodyBytes / 2, QChar(u'é')) + u"… ("_s
                  + QString::number(text.size() - Limits::logBodyBytes) + u" bytes left out)"_s);
}

} // namespace
