/*
 * Follows a Gemini reply from raw status and body to an `AIResponse`. `GeminiReply::parse`
 * produces a `Reading` that holds text and a list of pending image steps without doing any work,
 * and `GeminiReply::resolve` then runs those steps through `Services`. `FakeServices` stands in
 * for drawing and URL reading, records what was asked and prints log lines, so `LogCapture` can
 * check the order of the reader's own messages around the image work. The tests at the end run
 * `GeminiProvider` against the local `TestServer` set up by `ServerTest`, covering URL fetching,
 * fallback drawing, cancellation, broken transfers and recorded replies.
 */
#include "foundation/log.h"
#include "providers/geminiprovider.h"
#include "providers/geminireply.h"
#include "providertestutil.h"
#include "testsupport.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The request path the provider uses for the `gemini-2.0-flash` model, so each server reply is
// registered under it.
const QString endpointPath = u"/v1beta/models/gemini-2.0-flash:generateContent"_s;

// A task that has already finished, so the fake services hand back their result without waiting on
// anything.
QCoro::Task<std::optional<QByteArray>> ready(std::optional<QByteArray> bytes)
{
    co_return bytes;
}

// Services that stand in for the drawing and the network, recording what was asked.
struct FakeServices
{
    QStringList placeholderPrompts;
    QList<QUrl> readUrls;
    QHash<QString, QByteArray> urlContents;
    // When true, the placeholder service gives nothing, which models drawing that fails.
    bool drawingFails = false;

    GeminiReply::Services services()
    {
        GeminiReply::Services s;
        // Placeholder bytes are "placeholder:" followed by the prompt, so a test can tell which
        // prompt produced each image.
        s.createPlaceholderImage = [this](const QString &prompt) {
            placeholderPrompts << prompt;
            Log::print(u"placeholder for: "_s + prompt);
            return ready(drawingFails ? std::nullopt : std::optional<QByteArray>("placeholder:" + prompt.toUtf8()));
        };
        // The real-image service always gives nothing, so every prompt that reaches it goes on to
        // a placeholder.
        s.generateRealImage = [](const QString &prompt) {
            Log::print(u"real image for: "_s + prompt);
            return ready(std::nullopt);
        };
        s.readImageUrl = [this](const QUrl &url) {
            // Addresses are read on the main thread, never by a thread that waits for it.
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            readUrls << url;
            Log::print(u"reading: "_s + url.toString());
            // Only addresses filled in beforehand return bytes; every other address reads as
            // nothing.
            if (urlContents.contains(url.toString()))
                return ready(urlContents.value(url.toString()));
            return ready(std::nullopt);
        };
        return s;
    }
};

QByteArray candidateWith(const QByteArray &candidate)
{
    return R"({"candidates":[)" + candidate + "]}";
}

TEST(GeminiReplyTest, ErrorStatuses)
{
    struct Case
    {
        int status;
        QByteArray body;
        int code;
        QString message;
        // The log line each case expects; an empty line means the log is not checked.
        QString line;
    } cases[] = {
        {201, R"({"error":{"message":"Created, oddly"}})", 201, u"Created, oddly"_s, u"API Error: Created, oddly"_s},
        {201, R"({"candidates":[]})", 201, u"Server returned error 201"_s, u"Response data: {\"candidates\":[]}"_s},
        {429, "Too many requests", 429, u"Server returned error 429"_s, u"Response data: Too many requests"_s},
        {500, "\xff\xfe", 500, u"Server returned error 500"_s, u"Response data: no data"_s},
        {400, R"({"error":{"message":5}})", 400, u"Server returned error 400"_s, {}},
        {-1, R"({"candidates":[]})", -1, u"Invalid response type."_s, {}},
        {200, "[1,2]", -1, u"Failed to parse JSON response."_s, u"Failed to parse response: [1,2]"_s},
        {200, R"({"candidates":[]})", -1, u"No candidates found in the response."_s, {}},
        {200, R"({"candidates":[1]})", -1, u"No candidates found in the response."_s, {}},
        {200, R"({"x":1})", -1, u"No candidates found in the response."_s, {}},
        {200, candidateWith(R"({"finishReason":"RECITATION"})"), -1, u"No valid content in response."_s, {}},
        {200, candidateWith(R"({"content":{"parts":[1]}})"), -1, u"No valid content in response."_s, {}},
    };
    // A non-200 status with a string `error.message` uses that message with the status as code,
    // and otherwise gives "Server returned error N". Bytes that are not UTF-8 are logged as "no
    // data". Status -1 and every 200 failure carry code -1.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        LogCapture log;
        FakeServices fakes;
        // `errorOf` fails the case if nothing is thrown or if something other than `ProviderError`
        // is thrown.
        const auto error = errorOf<ProviderError>([&] { readGeminiReply(c.status, c.body, fakes.services()); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), u"GeminiAPI"_s);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->localizedDescription(), c.message);
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(log.contains(c.line)) << log.lines().join(u'\n').toStdString();
        }
    }
}

TEST(GeminiReplyTest, NotJsonGivesTheParsersOwnError)
{
    // Each body is first confirmed invalid to Qt's reader, and the thrown `JsonError` must then
    // carry exactly Qt's `errorString` for it.
    for (const QByteArray &body : {QByteArray("not json"), QByteArray("{\"candidates\": [}"), QByteArray(""),
                                   QByteArray("{} trailing"), QByteArray("\"text\"")}) {
        QJsonParseError parseError;
        QJsonDocument::fromJson(body, &parseError);
        ASSERT_NE(parseError.error, QJsonParseError::NoError);
        FakeServices fakes;
        const auto error = errorOf<JsonError>([&] { readGeminiReply(200, body, fakes.services()); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->localizedDescription(), parseError.errorString());
    }
}

TEST(GeminiReplyTest, TextAndInlineImages)
{
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(100, 'x');
    // The image is sent as Base64 text and must decode back to the same PNG bytes.
    const QByteArray b64 = png.toBase64();
    struct Case
    {
        QByteArray parts;
        QString text;
        QList<QByteArray> images;
    } cases[] = {
        {R"([{"text":"Hello, "},{"text":"world"}])", u"Hello, world"_s, {}},
        {R"([{"text":"caf\u00e9 \"q\""}])", u"café \"q\""_s, {}},
        {R"([{"inlineData":{"mimeType":"image/png","data":")" + b64 + R"("}}])", u""_s, {png}},
        {R"([{"inlineData":{"mimeType":"IMAGE/PNG","data":")" + b64 + R"("}}])", u""_s, {}},
        {R"([{"inlineData":{"mimeType":"application/pdf","data":")" + b64 + R"("}}])", u""_s, {}},
        {R"([{"inlineData":{"mimeType":"image/png","data":"not base64!"}}])", u""_s, {}},
        {R"([{"inlineData":{"mimeType":"image/png","data":"QUJD\nRA=="}}])", u""_s, {}},
        {R"([{"inline_data":{"mime_type":"image/jpeg","data":")" + b64 + R"("}}])", u""_s, {png}},
        {R"([{"inline_data":{"mimeType":"image/gif","data":")" + b64 + R"("}}])", u""_s, {png}},
        // "inlineData" without an image type hides a usable "inline_data".
        {R"([{"inlineData":{"data":"QUJD"},"inline_data":{"mime_type":"image/png","data":")" + b64 + R"("}}])",
         u""_s,
         {}},
        // A text part wins over inline data in the same part.
        {R"([{"text":"t","inlineData":{"mimeType":"image/png","data":")" + b64 + R"("}}])", u"t"_s, {}},
        {R"([{"thought":true,"text":"a"},{"executableCode":{}},{"text":"b"}])", u"ab"_s, {}},
        {R"([])", u""_s, {}},
    };
    // The MIME type match is case-sensitive, so "IMAGE/PNG" is dropped. Non-image types and
    // invalid or line-broken Base64 are dropped too. A snake_case `inline_data` accepts either
    // spelling of its type key. A part marked as thought still adds its text, while an
    // `executableCode` part adds nothing.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parts.left(200).toStdString());
        FakeServices fakes;
        const AIResponse response =
            readGeminiReply(200, candidateWith(R"({"content":{"parts":)" + c.parts + "}}"), fakes.services());
        EXPECT_EQ(response.text, c.text);
        EXPECT_EQ(response.images, c.images);
    }
}

TEST(GeminiReplyTest, PrintsItsProgress)
{
    LogCapture log;
    FakeServices fakes;
    const QByteArray body =
        candidateWith(R"({"content":{"parts":[{"text":"Hi"},{"inlineData":{"mimeType":"image/png","data":"QUJD"}}]}})");
    readGeminiReply(200, body, fakes.services());
    // The log prints raw slices of the body, so the expected parts are spelled byte for byte as
    // they were sent.
    const QString parts = uR"([{"text":"Hi"},{"inlineData":{"mimeType":"image/png","data":"QUJD"}}])"_s;
    const QStringList expected{
        u"Full JSON response: "_s + QString::fromUtf8(body),
        u"Candidates: ["_s + u"{\"content\":{\"parts\":"_s + parts + u"}}]"_s,
        u"Response parts: "_s + parts,
        u"DEBUG all parts: "_s + parts,
        u"Processing part: {\"text\":\"Hi\"}"_s,
        u"Found text part: Hi"_s,
        u"Processing part: {\"inlineData\":{\"mimeType\":\"image/png\",\"data\":\"QUJD\"}}"_s,
        u"Found inlineData (camelCase): {\"mimeType\":\"image/png\",\"data\":\"QUJD\"}"_s,
        u"Found image with mimeType: image/png, size: 3"_s,
        u"Successfully found 1 images in the response"_s,
    };
    // The whole log is compared, so any extra, missing or reordered line fails the test.
    EXPECT_EQ(log.lines(), expected);
}

// The lines of the reading keep their order around the image work, which the services print.
TEST(GeminiReplyTest, PrintsItsProgressAroundImageWork)
{
    // The fakes do not know this address, so reading it gives nothing.
    const QByteArray missing = "https://img.example/missing";
    const QByteArray toolCall = R"({"functionCall":{"name":"generateImage","args":{"imageUrl":")" + missing + R"("}}})";
    const QByteArray readable =
        R"({"name":"generateImage","args":{"imageUrl":"https://img.example/a.png","prompt":"p"}})";
    const QByteArray unreadable = R"({"name":"generateImage","args":{"imageUrl":")" + missing + R"(","prompt":"q"}})";
    const QByteArray parts =
        R"([{"functionCall":)" + readable + R"(},{"functionCall":)" + unreadable + R"(},{"text":"end"}])";
    const QByteArray candidate = R"({"toolCalls":[)" + toolCall + R"(],"content":{"parts":)" + parts + "}}";
    const QByteArray body = candidateWith(candidate);
    const auto text = [](const QByteArray &utf8) { return QString::fromUtf8(utf8); };
    const QString arguments = u"{\"imageUrl\":\""_s + text(missing) + u"\"}"_s;
    // `toolCall` starts with `{"functionCall":`, which is 16 characters, so `mid(16, size - 17)`
    // also drops the final brace and leaves the inner call object, as the log prints it.
    const QString nestedCall = text(toolCall.mid(16, toolCall.size() - 17));

    FakeServices fakes;
    fakes.urlContents.insert(u"https://img.example/a.png"_s, "url-bytes");
    LogCapture log;
    const AIResponse response = readGeminiReply(200, body, fakes.services());
    // The unreadable call falls back to its prompt, adding "Image generated for" text and a
    // newline, and the part text "end" follows.
    EXPECT_EQ(response.text, u"Image generated for: \"q\"\nend"_s);
    // Images keep the order of the parts: the bytes read from the URL come first, then the
    // placeholder drawn for "q".
    EXPECT_EQ(response.images, (QList<QByteArray>{"url-bytes", "placeholder:q"}));
    // The top-level call carries only an address, so it logs no usable prompt, and the content is
    // read. The same call is then read again as a nested one, and its address is fetched a second
    // time before it is given up.
    const QStringList expected{
        u"Full JSON response: "_s + text(body),
        u"Candidates: ["_s + text(candidate) + u"]"_s,
        u"Found tool calls at top level: ["_s + text(toolCall) + u"]"_s,
        u"Found top-level functionCall for generateImage: "_s + nestedCall,
        u"Top-level function call has no usable prompt: "_s + arguments,
        u"Response parts: "_s + text(parts),
        u"DEBUG all parts: "_s + text(parts),
        u"Processing part: {\"functionCall\":"_s + text(readable) + u"}"_s,
        u"Found functionCall for generateImage: "_s + text(readable),
        u"reading: https://img.example/a.png"_s,
        u"Found image from function call URL: https://img.example/a.png"_s,
        u"Processing part: {\"functionCall\":"_s + text(unreadable) + u"}"_s,
        u"Found functionCall for generateImage: "_s + text(unreadable),
        u"reading: "_s + text(missing),
        u"Found image generation prompt: q"_s,
        u"placeholder for: q"_s,
        u"Processing part: {\"text\":\"end\"}"_s,
        u"Found text part: end"_s,
        u"Found tool calls in response: ["_s + text(toolCall) + u"]"_s,
        u"Found nested toolCall for generateImage: "_s + nestedCall,
        u"reading: "_s + text(missing),
        u"Nested function call has no usable arguments: "_s + arguments,
        u"Successfully found 2 images in the response"_s,
    };
    EXPECT_EQ(log.lines(), expected);
}

// When no top-level tool call gives an image, the content is read after all.
TEST(GeminiReplyTest, TopLevelToolCallsWithoutImagesLeaveTheContent)
{
    const QByteArray call = R"({"name":"generateImage","args":{"prompt":"fox"}})";
    const QByteArray toolCalls = R"([{"functionCall":)" + call + "}]";
    const QByteArray candidate = R"({"toolCalls":)" + toolCalls + R"(,"content":{"parts":[{"text":"t"}]}})";
    FakeServices fakes;
    // With drawing failing, the top-level prompt gives no image, so the content text is used and
    // the nested pass also ends empty-handed.
    fakes.drawingFails = true;
    LogCapture log;
    const AIResponse response = readGeminiReply(200, candidateWith(candidate), fakes.services());
    EXPECT_EQ(response.text, u"t"_s);
    EXPECT_TRUE(response.images.isEmpty());
    const QStringList expected{
        u"Full JSON response: "_s + QString::fromUtf8(candidateWith(candidate)),
        u"Candidates: ["_s + QString::fromUtf8(candidate) + u"]"_s,
        u"Found tool calls at top level: "_s + QString::fromUtf8(toolCalls),
        u"Found top-level functionCall for generateImage: "_s + QString::fromUtf8(call),
        u"Found top-level image generation prompt: fox"_s,
        u"Attempting to generate a real image for: fox"_s,
        u"real image for: fox"_s,
        u"placeholder for: fox"_s,
        u"Failed to create any image for prompt"_s,
        u"Response parts: [{\"text\":\"t\"}]"_s,
        u"DEBUG all parts: [{\"text\":\"t\"}]"_s,
        u"Processing part: {\"text\":\"t\"}"_s,
        u"Found text part: t"_s,
        u"Found tool calls in response: "_s + QString::fromUtf8(toolCalls),
        u"Found nested toolCall for generateImage: "_s + QString::fromUtf8(call),
        u"Found nested image generation prompt: fox"_s,
        u"placeholder for: fox"_s,
    };
    // A failed real image is followed by a placeholder at the top level, while the nested pass
    // tries only the placeholder.
    EXPECT_EQ(log.lines(), expected);
}

// Parsing alone prints nothing and reads nothing: the image work comes back to the caller, in order.
TEST(GeminiReplyTest, ParsingLeavesTheImageWorkToTheCaller)
{
    const QByteArray body = candidateWith(
        R"({"toolCalls":[{"functionCall":{"name":"generateImage","args":{"prompt":"top"}}}],)"
        R"("content":{"parts":[{"functionCall":{"name":"generateImage","args":{"imageUrl":"http://h/x.png","prompt":"p"}}},)"
        R"({"functionCall":{"name":"generateImage","args":{"imageUrl":"file:///etc/passwd","prompt":"f"}}}]}})");
    LogCapture log;
    // Parsing alone runs no service and prints nothing; it only records the work to be done.
    const GeminiReply::Reading reading = GeminiReply::parse(200, body);
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_FALSE(reading.failure);
    // The top-level text is already set from the prompt before any image exists.
    EXPECT_EQ(reading.topLevelText, u"Generated image for: \"top\""_s);

    // Each piece of image work with what stands in for it when it gives nothing, as "source:what".
    std::function<QStringList(const std::vector<GeminiReply::Step> &)> work = [&](const auto &steps) {
        QStringList found;
        for (const GeminiReply::Step &step : steps) {
            // A step holds a variant, and only its image-work alternative is listed; other steps
            // are skipped.
            if (const auto *pointer = std::get_if<std::unique_ptr<const GeminiReply::ImageWork>>(&step.what)) {
                const GeminiReply::ImageWork *image = pointer->get();
                using Source = GeminiReply::ImageWork::Source;
                found << (image->source == Source::address         ? u"address:"_s + image->address.toString()
                              : image->source == Source::realImage ? u"real:"_s + image->prompt
                                                                   : u"placeholder:"_s + image->prompt);
                // `otherwise` holds what is tried when that work gives nothing, so it is listed
                // right after the work it replaces.
                found << work(image->otherwise);
            }
        }
        return found;
    };
    // At the top level a real image is tried first, with a placeholder as its fallback. In the
    // content, the `file:` address gets no address step at all, only a placeholder for its prompt.
    EXPECT_EQ(work(reading.topLevel), (QStringList{u"real:top"_s, u"placeholder:top"_s}));
    // The tool call is read again after the parts, now as a nested one.
    EXPECT_EQ(work(reading.content),
              (QStringList{u"address:http://h/x.png"_s, u"placeholder:p"_s, u"placeholder:f"_s, u"placeholder:top"_s}));
}

TEST(GeminiReplyTest, TopLevelToolCallsReturnPlaceholdersAtOnce)
{
    FakeServices fakes;
    const QByteArray one =
        candidateWith(R"({"toolCalls":[{"functionCall":{"name":"generateImage","args":{"prompt":"a red fox"}}}],)"
                      R"("content":{"parts":[{"text":"ignored"}]}})");
    // A top-level call with a prompt answers at once, so the content text "ignored" is never read.
    AIResponse response = readGeminiReply(200, one, fakes.services());
    EXPECT_EQ(response.text, u"Generated image for: \"a red fox\""_s);
    EXPECT_EQ(response.images, QList<QByteArray>{"placeholder:a red fox"});

    const QByteArray two =
        candidateWith(R"({"toolCalls":[{"functionCall":{"name":"generateImage","args":{"prompt":"one"}}},)"
                      R"({"functionCall":{"name":"other","args":{"prompt":"skip"}}},)"
                      R"({"functionCall":{"name":"generateImage","arguments":{"prompt":"two"}}}]})");
    // Calls named anything other than `generateImage` are skipped, and `arguments` is accepted as
    // well as `args`. Each matching call draws one placeholder, and the text names the last
    // prompt.
    response = readGeminiReply(200, two, fakes.services());
    EXPECT_EQ(response.text, u"Generated image for: \"two\""_s);
    EXPECT_EQ(response.images.size(), 2);
    // The fakes are reused, so the recorded prompts span both replies in call order.
    EXPECT_EQ(fakes.placeholderPrompts, (QStringList{u"a red fox"_s, u"one"_s, u"two"_s}));
}

TEST(GeminiReplyTest, FunctionCallsInPartsAndNestedToolCalls)
{
    FakeServices fakes;
    fakes.urlContents.insert(u"https://img.example/a.png"_s, "url-bytes");
    struct Case
    {
        QByteArray candidate;
        QString text;
        QList<QByteArray> images;
    } cases[] = {
        // A readable address in a part.
        {R"({"content":{"parts":[{"functionCall":{"name":"generateImage","args":{"imageUrl":"https://img.example/a.png","prompt":"p"}}}]}})",
         u""_s,
         {"url-bytes"}},
        // An unreadable one falls back to the prompt.
        {R"({"content":{"parts":[{"functionCall":{"name":"generateImage","args":{"imageUrl":"https://img.example/missing","prompt":"p"}}}]}})",
         u"Image generated for: \"p\"\n"_s,
         {"placeholder:p"}},
        // A local file address is never read.
        {R"({"content":{"parts":[{"functionCall":{"name":"generateImage","args":{"imageUrl":"file:///etc/passwd","prompt":"f"}}}]}})",
         u"Image generated for: \"f\"\n"_s,
         {"placeholder:f"}},
        // Text and a function call in one part both count.
        {R"({"content":{"parts":[{"text":"See: ","functionCall":{"name":"generateImage","arguments":{"prompt":"q"}}}]}})",
         u"See: Image generated for: \"q\"\n"_s,
         {"placeholder:q"}},
        // Tool calls with image data only: stage A finds no prompt, stage C decodes the data.
        {R"({"toolCalls":[{"functionCall":{"name":"generateImage","args":{"imageData":"QUJD"}}}],"content":{"parts":[{"text":"a"},{"text":"b"}]}})",
         u"ab"_s,
         {"ABC"}},
        // "arguments" holding only an address: nothing at all.
        {R"({"toolCalls":[{"functionCall":{"name":"generateImage","arguments":{"imageUrl":"https://img.example/a.png"}}}],"content":{"parts":[]}})",
         u""_s,
         {}},
        // Nested address and nested prompt after undecodable data.
        {R"({"toolCalls":[{"functionCall":{"name":"generateImage","args":{"imageData":"!!","imageUrl":"https://img.example/a.png"}}},)"
         R"({"functionCall":{"name":"generateImage","args":{"imageUrl":"file:///tmp/x"}}}],"content":{"parts":[]}})",
         u""_s,
         {"url-bytes"}},
    };
    // The same fakes serve every case, so `readUrls` gathers each address any case tried to read.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.candidate.toStdString());
        const AIResponse response = readGeminiReply(200, candidateWith(c.candidate), fakes.services());
        EXPECT_EQ(response.text, c.text);
        EXPECT_EQ(response.images, c.images);
    }
    // No address other than http or https ever reaches the reading service, so the local file
    // paths were refused before any read.
    for (const QUrl &url : fakes.readUrls)
        EXPECT_TRUE(url.scheme() == u"https"_s || url.scheme() == u"http"_s) << url.toString().toStdString();
}

TEST(GeminiReplyTest, OnlyWebAddressesAreReadable)
{
    // The scheme is compared without regard to case, so "HTTPS" counts as a web address.
    for (const QString &address : {u"http://h/x.png"_s, u"HTTPS://h/x.png"_s})
        EXPECT_TRUE(GeminiReply::readableImageUrl(address)) << address.toStdString();
    // Non-web schemes, a bare path, a missing host, a space in the host and a Qt resource path are
    // all refused.
    for (const QString &address :
         {u"file:///etc/passwd"_s, u"/etc/passwd"_s, u"ftp://h/x"_s, u"data:image/png;base64,AA"_s, u"http://"_s,
          u"http://exa mple/x"_s, u"qrc:/x.png"_s})
        EXPECT_FALSE(GeminiReply::readableImageUrl(address)) << address.toStdString();
}

class GeminiProviderReplyTest : public ServerTest
{
protected:
    // Each call builds a fresh provider with the current `timeout`. The scope guard checks that
    // the busy flag is cleared whether the request returns or throws.
    AIResponse send(const QString &prompt = u"hello"_s)
    {
        GeminiProvider provider(GeminiConfig{testKey, u"gemini-2.0-flash"_s});
        provider.setTransferTimeout(timeout);
        auto guard = qScopeGuard([&] { EXPECT_FALSE(provider.isProcessing()); });
        return awaitResponse(provider.generateResponse(std::nullopt, prompt, {}, std::nullopt));
    }
    // Tests that need a short cut-off change this value before calling `send`.
    std::chrono::milliseconds timeout = AIProvider::idleTransferTimeout;
};

TEST_F(GeminiProviderReplyTest, ImageAddressIsReadFromTheServer)
{
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + "rest";
    TestServer::Reply image;
    image.body = png;
    image.contentType = "image/png";
    // The server also serves the image, so the URL in the reply can be fetched for real.
    server.setReply(u"/images/cat.png"_s, image);
    QTemporaryFile local;
    ASSERT_TRUE(local.open());
    // A local file with content of its own sits next to the fetched image; its URL in the reply
    // must not bring these bytes back.
    local.write("secret local bytes");
    local.flush();
    const QString fileUrl = QUrl::fromLocalFile(local.fileName()).toString();
    server.setReply(endpointPath,
                    TestServer::Reply::json(candidateWith(
                        R"({"content":{"parts":[{"functionCall":{"name":"generateImage","args":{"imageUrl":")"
                        + (server.baseUrl() + u"/images/cat.png"_s).toUtf8()
                        + R"("}}},{"functionCall":{"name":"generateImage","args":{"imageUrl":")" + fileUrl.toUtf8()
                        + R"("}}}]}})")));
    LogCapture log;
    const AIResponse response = send();
    EXPECT_EQ(response.images, QList<QByteArray>{png});
    EXPECT_TRUE(log.contains(u"Found image from function call URL: "_s + server.baseUrl() + u"/images/cat.png"_s));
    EXPECT_TRUE(log.contains(u"Function call has no usable arguments: {\"imageUrl\":\""_s + fileUrl + u"\"}"_s));
    // Exactly two requests reach the server, the content call and the image fetch, so the file URL
    // caused no fetch.
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(GeminiProviderReplyTest, ToolCallPromptDrawsARealPlaceholder)
{
    TemporaryXdg xdg;
    server.setReply(
        endpointPath,
        TestServer::Reply::json(candidateWith(
            R"({"toolCalls":[{"functionCall":{"name":"generateImage","args":{"prompt":"a lighthouse"}}}]})")));
    LogCapture log;
    const AIResponse response = send();
    EXPECT_EQ(response.text, u"Generated image for: \"a lighthouse\""_s);
    ASSERT_EQ(response.images.size(), 1);
    // With no real-image key available, the provider's own service draws a 600×400 PNG
    // placeholder.
    EXPECT_EQ(QImage::fromData(response.images.front(), "PNG").size(), QSize(600, 400));
    EXPECT_TRUE(log.contains(u"Starting real image generation with prompt: a lighthouse"_s));
    EXPECT_TRUE(log.contains(u"No Stability API key found, cannot generate real image"_s));
    EXPECT_TRUE(log.contains(u"⚠️ Using placeholder image as fallback"_s));
}

TEST_F(GeminiProviderReplyTest, CancelDuringRequestStillDeliversTheReply)
{
    TestServer::Reply slow = TestServer::Reply::json(candidateWith(R"({"content":{"parts":[{"text":"late"}]}})"));
    // The reply is held for 300 ms, while cancel fires after 50 ms, so the cancel lands
    // mid-request.
    slow.delay = 300ms;
    server.setReply(endpointPath, slow);
    GeminiProvider provider(GeminiConfig{testKey, u"gemini-2.0-flash"_s});
    QSignalSpy spy(&provider, &AIProvider::isProcessingChanged);
    QTimer::singleShot(50ms, &provider, [&provider] { provider.cancel(); });
    EXPECT_EQ(awaitResponse(provider.generateResponse(std::nullopt, u"hi"_s, {}, std::nullopt)).text, u"late"_s);
    EXPECT_FALSE(provider.isProcessing());
    // Three changes: true at the start, false from cancel, then false again when the request ends.
    // Cancel only clears the flag, and the reply still arrives.
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(1).at(0).toBool(), false); // cleared by cancel while the request ran
}

TEST_F(GeminiProviderReplyTest, BrokenExchangesFailCleanly)
{
    // 300 ms is well under the slow reply's 2-second delay, so that exchange ends in a timeout.
    timeout = 300ms;
    TestServer::Reply dropped =
        TestServer::Reply::json(R"({"candidates":[{"content":{"parts":[{"text":"cut off here"}]}}]})");
    // The connection closes after 20 bytes of the body, leaving the JSON cut short.
    dropped.dropAfterBytes = 20;
    TestServer::Reply slow = TestServer::Reply::json(R"({"candidates":[]})");
    slow.delay = 2s;
    for (const TestServer::Reply &reply : {dropped, slow}) {
        server.enqueue(endpointPath, reply);
        const auto error = errorOf<NetworkError>([&] { send(); });
        ASSERT_TRUE(error);
        // The key must not appear in the error text for either failure.
        EXPECT_FALSE(error->localizedDescription().contains(testKey));
    }

    // 24 MB of garbage with status 200 (within the reply limit) is simply not JSON.
    timeout = AIProvider::idleTransferTimeout;
    // 24 × 1024 × 1024 = 25,165,824 bytes, sent with status 200; the check expects a JSON error
    // rather than a network error.
    QByteArray garbage(24 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919) >> 3);
    server.enqueue(endpointPath, TestServer::Reply::json(garbage));
    EXPECT_TRUE(errorOf<JsonError>([&] { send(); }));
}

// Each recorded reply gives the text, images or error its content implies.
TEST_F(GeminiProviderReplyTest, RecordedReplies)
{
    // An empty fixtures directory skips the test instead of failing it.
    const QString dir = sharedFixturesDir();
    if (dir.isEmpty())
        GTEST_SKIP() << "shared fixtures are absent";
    struct Case
    {
        const char *file;
        int status;
        QString text;  // expected text (checked when not null)
        int images;    // expected number of images
        QString error; // expected provider message, or "json" for the parser's error
    } cases[] = {
        {"reply-text-basic.json", 200, {}, 0, {}},
        {"reply-text-usage-details.json", 200, {}, 0, {}},
        {"reply-max-tokens.json", 200, {}, 0, {}},
        {"reply-multi-text-parts.json", 200, {}, 0, {}},
        {"reply-thought-and-text-parts.json", 200, {}, 0, {}},
        {"reply-code-execution-parts.json", 200, {}, 0, {}},
        {"reply-text-and-function-calls-mixed.json", 200, u"The sum of [1, 2,3] is"_s, 0, {}},
        {"reply-function-call.json", 200, u""_s, 0, {}},
        {"reply-inline-image-png.json", 200, u""_s, 1, {}},
        {"reply-finish-reason-safety.json", 200, {}, 0, {}},
        {"reply-recitation-no-content.json", 200, {}, 0, u"No valid content in response."_s},
        {"blocked-prompt-safety.json", 200, {}, 0, u"No candidates found in the response."_s},
        {"proto-schema-excerpt.json", 200, {}, 0, u"No candidates found in the response."_s},
        {"stream-image-output.chunks.json", 200, {}, 0, u"Failed to parse JSON response."_s},
        {"stream-basic-reply.sse", 200, {}, 0, u"json"_s},
        {"error-400-api-key-invalid.json", 400, {}, 0, {}},
        {"error-400-invalid-json-payload.json", 400, {}, 0, {}},
        {"error-403-api-not-enabled.json", 403, {}, 0, {}},
        {"error-404-model-not-found.json", 404, {}, 0, {}},
        {"error-429-quota-retryinfo.json", 429, {}, 0, {}},
        {"error-429-resource-exhausted.json", 429, {}, 0, {}},
    };
    QStringList covered;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        covered << QString::fromLatin1(c.file);
        QFile file(dir + u"/gemini/"_s + QString::fromLatin1(c.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray body = file.readAll();
        server.setReply(endpointPath, TestServer::Reply::json(body, c.status));
        const QJsonObject json = jsonObject(body);
        // For a non-200 fixture, the expected message is taken from the fixture's own
        // `error.message`, read by Qt.
        if (c.status != 200) {
            // An error reply: its own message, with the status as code.
            const auto error = errorOf<ProviderError>([&] { send(); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), c.status);
            EXPECT_EQ(error->localizedDescription(), json[u"error"_s][u"message"_s].toString());
            EXPECT_FALSE(error->localizedDescription().isEmpty());
        } else if (c.error == u"json"_s) {
            EXPECT_TRUE(errorOf<JsonError>([&] { send(); }));
        } else if (!c.error.isEmpty()) {
            const auto error = errorOf<ProviderError>([&] { send(); });
            ASSERT_TRUE(error);
            EXPECT_EQ(error->localizedDescription(), c.error);
        } else {
            const AIResponse response = send();
            QString expected = c.text;
            // A null expected text means the parts' text is joined as Qt reads it. An empty but
            // non-null text instead demands an empty result.
            if (expected.isNull()) {
                // The text parts joined, as Qt's reader sees them.
                for (const QJsonValue part : json[u"candidates"_s][0][u"content"_s][u"parts"_s].toArray())
                    expected += part[u"text"_s].toString();
                EXPECT_FALSE(expected.isEmpty());
            }
            EXPECT_EQ(response.text, expected);
            ASSERT_EQ(response.images.size(), c.images);
            for (const QByteArray &image : response.images)
                EXPECT_FALSE(QImage::fromData(image).isNull());
        }
    }
    // Every file in the fixtures folder must appear in the table, so an added fixture fails until
    // a case is written for it.
    const QStringList present = QDir(dir + u"/gemini"_s).entryList(QDir::Files);
    for (const QString &name : present)
        EXPECT_TRUE(covered.contains(name)) << name.toStdString();
}

} // namespace
