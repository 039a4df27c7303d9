/*
 * Tests the OpenAI-style chat provider end to end against the local test server, and its reply
 * reader on its own. The provider is checked for the exact JSON body and headers it sends, for how
 * the base address, key and organization shape the request, for refusal of invalid addresses
 * before sending, and for cancellation and transport failures. OpenAIReply::read is fed status and
 * body pairs directly. Finally, a directory of recorded replies from several servers is replayed
 * through the provider, with a check that every recording there has a row in the table.
 */
#include "providers/openaiprovider.h"
#include "providers/openaireply.h"
#include "providertestutil.h"
#include "testsupport.h"

#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Path the test server answers on, given the /v1 base built by config().
const QString endpointPath = u"/v1/chat/completions"_s;
// One choice whose message content is "Hi there", the text a successful call returns.
const QByteArray okReply = R"({"choices":[{"message":{"role":"assistant","content":"Hi there"}}]})";

class OpenAIProviderTest : public ServerTest
{
protected:
    // Points the provider at the test server's /v1 with testKey, project "proj" and model
    // gpt-test; only the organization varies between tests.
    OpenAIConfig config(std::optional<QString> organization = std::nullopt)
    {
        return OpenAIConfig{testKey, server.baseUrl() + u"/v1"_s, organization, u"proj"_s, u"gpt-test"_s};
    }
};

// Checks the full request for one call with media and an organization, then a second call that
// leaves out the optional pieces.
TEST_F(OpenAIProviderTest, SendsExactBodyAndHeaders)
{
    server.setReply(endpointPath, TestServer::Reply::json(okReply));
    OpenAIProvider provider(config(u"org-7"_s));
    const AIResponse response = awaitResponse(provider.generateResponse(std::nullopt, u"Fix \"this\"\nplease"_s,
                                                                        {QByteArray("img")}, QList<QByteArray>{"vid"}));
    EXPECT_EQ(response.text, u"Hi there"_s);
    EXPECT_TRUE(response.images.isEmpty());

    ASSERT_EQ(server.requests().size(), 1);
    const TestServer::Request request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, endpointPath);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // The key is sent as a bearer token.
    EXPECT_EQ(request.header("Authorization"), "Bearer " + testKey.toUtf8());
    EXPECT_EQ(request.header("OpenAI-Organization"), "org-7");
    // The attached image and video do not appear: the body holds only the model, a default system
    // message used when no system prompt is given, the user text with its quotes and newline
    // intact, and temperature 0.5.
    const QJsonObject expected{
        {u"model"_s, u"gpt-test"_s},
        {u"messages"_s,
         QJsonArray{QJsonObject{{u"role"_s, u"system"_s}, {u"content"_s, u"You are a helpful writing assistant."_s}},
                    QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, u"Fix \"this\"\nplease"_s}}}},
        {u"temperature"_s, 0.5}};
    EXPECT_EQ(jsonObject(request.body), expected) << request.body.toStdString();

    // The same call without media, an empty organization and an empty system prompt.
    OpenAIProvider plain(config(u""_s));
    // An empty system prompt is sent as empty content rather than being replaced by the default.
    awaitResponse(plain.generateResponse(u""_s, u"Fix \"this\"\nplease"_s, {}, std::nullopt));
    // Requests accumulate on the shared server across providers, so the second call sits at index
    // 1.
    const TestServer::Request second = server.requests().at(1);
    // An empty organization sends no header at all.
    EXPECT_FALSE(second.hasHeader("OpenAI-Organization"));
    const QJsonObject body = jsonObject(second.body);
    EXPECT_EQ(body[u"messages"_s][0][u"content"_s], QJsonValue(u""_s));
    EXPECT_EQ(body[u"messages"_s][1], expected[u"messages"_s][1]);
    EXPECT_FALSE(provider.isProcessing());
}

TEST_F(OpenAIProviderTest, BaseAddressIsJoinedAsIs)
{
    // The reply is registered on the double-slash path, showing that the base and
    // /chat/completions are concatenated without normalising slashes.
    server.setReply(u"/v1//chat/completions"_s, TestServer::Reply::json(okReply));
    OpenAIConfig slash = config();
    slash.baseURL += u"/"_s;
    OpenAIProvider provider(slash);
    EXPECT_EQ(awaitResponse(provider.generateResponse(std::nullopt, u"x"_s, {}, std::nullopt)).text, u"Hi there"_s);
    EXPECT_EQ(server.requests().front().path, u"/v1//chat/completions"_s);
}

// A model server on the user's own machine needs no key: an empty one sends no Authorization header.
TEST_F(OpenAIProviderTest, EmptyKeySendsWithoutAuthorization)
{
    server.setReply(endpointPath, TestServer::Reply::json(okReply));
    OpenAIConfig local = config();
    local.apiKey.clear();
    OpenAIProvider provider(local);
    EXPECT_EQ(awaitResponse(provider.generateResponse(std::nullopt, u"x"_s, {}, std::nullopt)).text, u"Hi there"_s);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(server.requests().front().hasHeader("Authorization"));
    // Content-Type is still sent when there is no key.
    EXPECT_EQ(server.requests().front().header("Content-Type"), "application/json");
    EXPECT_FALSE(provider.isProcessing());
}

// Malformed base addresses fail with ProviderError domain OpenAIAPI and code -1; an empty key is
// not itself an error here, so the first row reports the address.
TEST_F(OpenAIProviderTest, FailsBeforeSendingOnInvalidUrl)
{
    struct Case
    {
        QString key;
        QString base;
        QString message;
    } cases[] = {
        {u""_s, u"not a url"_s, u"Invalid URL."_s},
        {testKey, u"http://exa mple.com/v1"_s, u"Invalid URL."_s},
        {testKey, u"http://[::1/v1"_s, u"Invalid URL."_s},
    };
    for (const Case &c : cases) {
        // No organization or project, and a throwaway model name.
        OpenAIProvider provider(OpenAIConfig{c.key, c.base, {}, {}, u"m"_s});
        const auto error = errorOf<ProviderError>(
            [&] { awaitResponse(provider.generateResponse(std::nullopt, u"x"_s, {}, std::nullopt)); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->localizedDescription(), c.message);
        EXPECT_EQ(error->domain(), u"OpenAIAPI"_s);
        EXPECT_EQ(error->code(), -1);
        EXPECT_FALSE(provider.isProcessing());
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

// Only status 200 is accepted, so 201 and -1 fail as well; the first choice's content is returned
// when it is a string, even an empty one, but a non-object later in the array makes the whole
// reply fail.
TEST(OpenAIReplyTest, StatusAndShapes)
{
    struct Case
    {
        int status;
        QByteArray body;
        QString text;  // expected content, when no error
        // Empty means the row expects success, and text is compared instead.
        QString error; // expected provider message
    } cases[] = {
        {200, okReply, u"Hi there"_s, {}},
        {200, R"({"choices":[{"message":{"content":""}}]})", u""_s, {}},
        {200, R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})", u"first"_s, {}},
        {201, okReply, {}, u"Server returned an error."_s},
        {500, "not json", {}, u"Server returned an error."_s},
        {-1, okReply, {}, u"Server returned an error."_s},
        {200, R"({"choices":[]})", {}, u"Failed to parse response."_s},
        {200, R"({"choices":[{"message":{"content":null}}]})", {}, u"Failed to parse response."_s},
        {200, R"({"choices":[{"message":{"content":5}}]})", {}, u"Failed to parse response."_s},
        {200, R"({"choices":[{"message":"x"}]})", {}, u"Failed to parse response."_s},
        {200, R"({"choices":[{"message":{"content":"a"}}, 3]})", {}, u"Failed to parse response."_s},
        {200, R"({"choices":{}})", {}, u"Failed to parse response."_s},
        {200, R"([1,2])", {}, u"Failed to parse response."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        if (c.error.isEmpty()) {
            EXPECT_EQ(OpenAIReply::read(c.status, c.body), c.text);
            continue;
        }
        // A non-JSON body with status 500 gives the status error, so the status is checked before
        // the body is parsed.
        const auto error = errorOf<ProviderError>([&] { OpenAIReply::read(c.status, c.body); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->localizedDescription(), c.error);
    }
}

// Text that is not JSON, an empty body or a truncated one raises JsonError carrying exactly the
// message Qt's parser gives for the same bytes.
TEST(OpenAIReplyTest, NotJsonGivesTheParsersOwnError)
{
    for (const QByteArray &body : {QByteArray("<html>oops</html>"), QByteArray(""), QByteArray("{\"choices\":")}) {
        // Parsing the body here produces the expected message to compare against.
        QJsonParseError parseError;
        QJsonDocument::fromJson(body, &parseError);
        const auto error = errorOf<JsonError>([&] { OpenAIReply::read(200, body); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->localizedDescription(), parseError.errorString());
    }
}

// The reply is delayed 300 ms and cancel runs at 50 ms: cancel clears the processing flag at once,
// yet the pending request still completes and its text is returned.
TEST_F(OpenAIProviderTest, CancelDuringRequestStillDeliversTheReply)
{
    TestServer::Reply slow = TestServer::Reply::json(okReply);
    slow.delay = 300ms;
    server.setReply(endpointPath, slow);
    OpenAIProvider provider(config());
    QSignalSpy spy(&provider, &AIProvider::isProcessingChanged);
    // The provider as context object ties the timer to the provider's lifetime.
    QTimer::singleShot(50ms, &provider, [&provider] {
        EXPECT_TRUE(provider.isProcessing());
        provider.cancel();
        EXPECT_FALSE(provider.isProcessing());
    });
    const AIResponse response = awaitResponse(provider.generateResponse(std::nullopt, u"x"_s, {}, std::nullopt));
    EXPECT_EQ(response.text, u"Hi there"_s);
    EXPECT_FALSE(provider.isProcessing());
    // Set at the start, cleared by cancel, cleared again at the end.
    ASSERT_EQ(spy.count(), 3);
    // Only the first emission's value is checked; it carries true.
    EXPECT_EQ(spy.at(0).at(0).toBool(), true);
}

TEST_F(OpenAIProviderTest, ErrorStatusAndTransportFailures)
{
    // A 401 yields only the generic message; the server's own error text in the body is not
    // surfaced.
    server.setReply(endpointPath, TestServer::Reply::json(R"({"error":{"message":"bad key"}})", 401));
    OpenAIProvider provider(config());
    auto error = errorOf<ProviderError>(
        [&] { awaitResponse(provider.generateResponse(std::nullopt, u"x"_s, {}, std::nullopt)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), u"Server returned an error."_s);

    // Nothing listens on the port of a stopped server.
    const QString base = server.baseUrl();
    server.stop();
    // A new provider aimed at the stopped server's address gets a NetworkError with Qt's
    // connection-refused code, and processing still ends.
    OpenAIProvider refused(OpenAIConfig{testKey, base + u"/v1"_s, {}, {}, u"m"_s});
    const auto network =
        errorOf<NetworkError>([&] { awaitResponse(refused.generateResponse(std::nullopt, u"x"_s, {}, std::nullopt)); });
    ASSERT_TRUE(network);
    EXPECT_EQ(network->code(), QNetworkReply::ConnectionRefusedError);
    EXPECT_FALSE(refused.isProcessing());
}

// Each recorded reply gives the text or error its content implies.
TEST_F(OpenAIProviderTest, RecordedReplies)
{
    // An empty path means the fixtures are unavailable, and the test is skipped rather than
    // failed.
    const QString dir = sharedFixturesDir();
    if (dir.isEmpty())
        GTEST_SKIP() << "shared fixtures are absent";
    struct Case
    {
        const char *file;
        int status;
        QString text;  // the expected content, or
        QString error; // the expected provider message, or "json" for the parser's error
    } cases[] = {
        {"chat-completion-basic.json", 200, u"Hello! How can I assist you today?"_s, {}},
        {"chat-completion-recorded.json", 200, {}, {}},
        {"chat-completion-multiple-choices.json", 200, {}, {}},
        {"chat-completion-finish-length.json", 200, u"{\""_s, {}},
        {"ollama-chat-completion.json", 200, {}, {}},
        {"llamacpp-chat-completion.json", 200, {}, {}},
        {"chat-completion-refusal.json", 200, {}, u"Failed to parse response."_s},
        {"chat-completion-tool-calls.json", 200, {}, u"Failed to parse response."_s},
        {"llamacpp-tool-call-legacy.json", 200, {}, u"Failed to parse response."_s},
        {"chat-completion-stream.sse", 200, {}, u"json"_s},
        {"error-400-context-length-exceeded.json", 400, {}, u"Server returned an error."_s},
        {"error-401-invalid-api-key.json", 401, {}, u"Server returned an error."_s},
        {"error-429-insufficient-quota.json", 429, {}, u"Server returned an error."_s},
        {"llamacpp-error-401.json", 401, {}, u"Server returned an error."_s},
        {"llamacpp-error-503-loading.json", 503, {}, u"Server returned an error."_s},
    };
    // Collects every file named in the table so recordings with no row can be reported at the end.
    QStringList covered;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        covered << QString::fromLatin1(c.file);
        QFile file(dir + u"/openai/"_s + QString::fromLatin1(c.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray body = file.readAll();
        // Each recorded body is served with the status listed beside it.
        server.setReply(endpointPath, TestServer::Reply::json(body, c.status));
        OpenAIProvider provider(config());
        const auto call = [&] {
            return awaitResponse(provider.generateResponse(std::nullopt, u"x"_s, {}, std::nullopt));
        };
        // Rows marked "json" expect the parser's own error rather than a provider message.
        if (c.error == u"json"_s) {
            EXPECT_TRUE(errorOf<JsonError>(call));
        } else if (!c.error.isEmpty()) {
            const auto error = errorOf<ProviderError>(call);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->localizedDescription(), c.error);
        } else {
            // Without a literal expectation, the first choice's content as Qt's reader sees it.
            const QString expected =
                c.text.isNull() ? jsonObject(body)[u"choices"_s][0][u"message"_s][u"content"_s].toString() : c.text;
            // Guards against a fixture whose content is empty or missing, which would otherwise
            // compare equal to an empty reply.
            EXPECT_FALSE(expected.isEmpty());
            EXPECT_EQ(call().text, expected);
        }
    }
    // A new recording must be added to the table above.
    const QStringList present = QDir(dir + u"/openai"_s).entryList(QDir::Files);
    for (const QString &name : present)
        EXPECT_TRUE(covered.contains(name)) << name.toStdString();
}

} // namespace
