/*
 * Pins how Gemini requests are shaped: which of three forms a prompt selects, the exact JSON body
 * each form produces, what gets logged, the endpoint path and query key, and which failures are
 * raised before anything is sent. The pure GeminiRequest helpers (mergedPrompt, chooseForm and the
 * two word lists) are checked directly. The provider is then driven end to end against a local
 * test server that answers every path with a fixed text reply and records each request. The
 * helpers below rebuild the expected parts and bodies independently, so any wording or structure
 * change in the request code must be mirrored in them.
 */
#include "providers/geminiprovider.h"
#include "providers/geminirequest.h"
#include "providertestutil.h"
#include "testsupport.h"

#include <QJsonArray>

#include <iostream>

using namespace Qt::StringLiterals;

namespace {

using Form = GeminiRequest::Form;
// Used as the model by send() unless a test passes another; endpointPath below embeds the same
// identifier, so the two must change together.
const QString defaultModel = u"gemini-2.0-flash"_s;
const QString endpointPath = u"/v1beta/models/gemini-2.0-flash:generateContent"_s;
// Minimal successful reply with a single text part "ok"; send() expects exactly that text back
// from every request.
const QByteArray textReply = R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})";

// Builds a text part as it appears inside a parts array, e.g. {"text":"hi"}.
QJsonObject textPart(const QString &text)
{
    return QJsonObject{{u"text"_s, text}};
}

// Builds an inline media part whose data is the base64 of the raw bytes, so the six bytes "second"
// become "c2Vjb25k".
QJsonObject inlinePart(const char *mime, const QByteArray &bytes)
{
    return QJsonObject{
        {u"inline_data"_s,
         QJsonObject{{u"mime_type"_s, QString::fromLatin1(mime)}, {u"data"_s, QString::fromLatin1(bytes.toBase64())}}}};
}

// Expected text of a generation-form part: the prompt sits between a fixed lead-in and fixed
// instructions, copied verbatim from the request code.
QString generationText(const QString &prompt)
{
    return u"Generate an image based on this description: "_s + prompt
        + u"\nCreate a high-quality, detailed image directly in your response.\nYour response should include the "
          u"generated image along with any descriptive text.\nThe image should be clear, high-resolution, and "
          u"accurately represent the request."_s;
}

// Expected text of an edit-form part, wrapping the prompt in fixed instructions that refer to the
// attached image.
QString editText(const QString &prompt)
{
    return u"I have attached an existing image. Please create a new version of this image with the following "
           u"changes:\n"_s
        + prompt
        + u"\n\nGenerate a completely new image incorporating these changes, using the attached image as "
          u"reference.\nCreate a high-quality, detailed image in your response."_s;
}

// Plain-form body: one contents entry holding only the parts, with no role and no
// generationConfig.
QJsonObject plainBody(const QJsonArray &parts)
{
    return QJsonObject{{u"contents"_s, QJsonArray{QJsonObject{{u"parts"_s, parts}}}}};
}

// Body shared by the generation and edit forms: the contents entry adds role "user", and
// generationConfig asks for both text and image output with fixed sampling settings.
QJsonObject imageBody(const QJsonArray &parts)
{
    return QJsonObject{{u"contents"_s, QJsonArray{QJsonObject{{u"parts"_s, parts}, {u"role"_s, u"user"_s}}}},
                       {u"generationConfig"_s,
                        QJsonObject{{u"temperature"_s, 1.0},
                                    {u"topP"_s, 0.95},
                                    {u"topK"_s, 64},
                                    {u"maxOutputTokens"_s, 8192},
                                    {u"response_modalities"_s, QJsonArray{u"TEXT"_s, u"IMAGE"_s}}}}};
}

TEST(GeminiRequestTest, FormChosenFromTheWords)
{
    // Rows rely on substring matching: "Redesign" contains the generation word "design", and
    // "exchange" contains the edit word "change", so with images that question becomes an edit
    // while without images an edit word alone leaves the prompt plain.
    struct Case
    {
        // When present, the system prompt is merged in front of the user text and its words also
        // take part in choosing the form.
        std::optional<QString> system;
        QString user;
        bool hasImages;
        Form form;
    } cases[] = {
        {std::nullopt, u"Draw a cat"_s, false, Form::Generation},
        {std::nullopt, u"Draw a map of the site"_s, false, Form::Plain},
        {std::nullopt, u"Redesign this paragraph"_s, true, Form::Generation},
        {std::nullopt, u"What is the exchange rate?"_s, true, Form::Edit},
        {std::nullopt, u"What is the exchange rate?"_s, false, Form::Plain},
        {std::nullopt, u"Please draw and modify"_s, false, Form::Generation},
        {std::nullopt, u"Make it brighter"_s, true, Form::Edit},
        {std::nullopt, u"Make it brighter"_s, false, Form::Plain},
        {std::nullopt, u"http draw"_s, false, Form::Plain},
        {std::nullopt, u"HTTP draw"_s, false, Form::Generation},
        {std::nullopt, u"Draw the result from https://example.com"_s, false, Form::Plain},
        {std::nullopt, u"WWW.draw"_s, false, Form::Plain},
        {std::nullopt, u"draw ftp://x"_s, false, Form::Plain},
        {u"Follow the link rules"_s, u"Draw a cat"_s, true, Form::Plain},
        {u"Be concise"_s, u"Draw a cat"_s, false, Form::Generation},
        // The merged prompt begins with the system prompt.
        {u"Summarize this webpage"_s, u"then draw"_s, false, Form::Plain},
        {u"Note"_s, u"summarize this webpage"_s, false, Form::Plain}, // "webpage" is also contained
        {std::nullopt, u"Tell me a joke"_s, true, Form::Plain},
    };
    for (const Case &c : cases) {
        // Labels any failure with the user text, since several rows share the same text.
        SCOPED_TRACE(c.user.toStdString());
        // The form is chosen from the merged prompt, so a system prompt can change it; the bare
        // user text is passed alongside.
        const QString prompt = GeminiRequest::mergedPrompt(c.system, c.user);
        EXPECT_EQ(GeminiRequest::chooseForm(prompt, c.user, c.hasImages), c.form);
    }
    // An empty system prompt is still joined with the blank-line separator, unlike an absent one:
    // "" and "x" give "\n\nx".
    EXPECT_EQ(GeminiRequest::mergedPrompt(u""_s, u"x"_s), u"\n\nx"_s);
}

TEST(GeminiRequestTest, EveryPhraseAndWordChoosesItsForm)
{
    const QStringList phrases{u"create an image"_s,
                              u"generate an image"_s,
                              u"draw"_s,
                              u"create a picture"_s,
                              u"make an image"_s,
                              u"generate a picture"_s,
                              u"create a diagram"_s,
                              u"show me an image"_s,
                              u"can you create an image"_s,
                              u"can you draw"_s,
                              u"can you generate an image"_s,
                              u"visualize"_s,
                              u"create a visual"_s,
                              u"make a picture"_s,
                              u"create a photo"_s,
                              u"illustrate"_s,
                              u"render"_s,
                              u"design"_s,
                              u"can you show me"_s,
                              u"picture of"_s,
                              u"edit the image"_s,
                              u"modify the image"_s,
                              u"change the image"_s,
                              u"transform the image"_s,
                              u"apply"_s,
                              u"similar to this image"_s,
                              u"based on this image"_s};
    // "apply" is in both lists; with images attached the edit loop expects Edit for it, so an edit
    // word with images outranks a generation match.
    const QStringList words{u"edit"_s,  u"modify"_s,  u"change"_s,          u"transform"_s,
                            u"apply"_s, u"make it"_s, u"similar to this"_s, u"based on this"_s};
    // Compared as whole lists, so adding, removing or reordering an entry fails here until the
    // expectation is updated.
    EXPECT_EQ(GeminiRequest::generationPhrases(), phrases);
    EXPECT_EQ(GeminiRequest::editWords(), words);
    for (const QString &phrase : phrases) {
        // Upper case in the prompt still matches: the prompt is lowered first.
        const QString prompt = u"Please "_s + phrase.toUpper() + u" now"_s;
        // The same string serves as merged prompt and user text, and no images are attached, so
        // the generation match alone must decide.
        EXPECT_EQ(GeminiRequest::chooseForm(prompt, prompt, false), Form::Generation) << phrase.toStdString();
    }
    for (const QString &word : words) {
        // Edit words are only tried with images attached; the first test shows that without images
        // an edit word leaves the prompt plain.
        const QString prompt = u"Please "_s + word + u" now"_s;
        EXPECT_EQ(GeminiRequest::chooseForm(prompt, prompt, true), Form::Edit) << word.toStdString();
    }
}

// Drives a real GeminiProvider against the fixture's test server, which answers every path with
// textReply.
class GeminiProviderRequestTest : public ServerTest
{
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        server.setReply(u"*"_s, TestServer::Reply::json(textReply));
    }

    // Sends one request and returns what the server recorded, asserting along the way the reply
    // text, that processing has ended and that exactly one request arrived.
    TestServer::Request send(std::optional<QString> system, const QString &user, QList<QByteArray> images,
                             std::optional<QList<QByteArray>> videos, const QString &model = defaultModel)
    {
        // Cleared first so the one-request check counts only this call.
        server.clearRequests();
        GeminiProvider provider(GeminiConfig{testKey, model});
        EXPECT_EQ(awaitResponse(provider.generateResponse(system, user, images, videos)).text, u"ok"_s);
        EXPECT_FALSE(provider.isProcessing());
        EXPECT_EQ(server.requests().size(), 1);
        // value(0) yields an empty request instead of reading out of range if the count check
        // above failed.
        return server.requests().value(0);
    }
};

// Each row sends real media and compares the whole parsed JSON body, so field names, nesting and
// part order are all fixed by this table.
TEST_F(GeminiProviderRequestTest, BodiesOfEachForm)
{
    const QByteArray image1("\xff\xd8\xff image one", 13);
    const QByteArray image2("second");
    // Explicit lengths keep every byte, including the leading zero in the video literal, which a
    // plain C string would cut off.
    const QByteArray video("\x00\x01video", 7);
    struct Case
    {
        std::optional<QString> system;
        QString user;
        QList<QByteArray> images;
        // Absent and an empty list of videos both add no parts.
        std::optional<QList<QByteArray>> videos;
        // In generation form the wrapped text precedes the images, in edit form the images come
        // first; every image is labelled image/jpeg whatever its bytes, and videos appear only in
        // the plain form, as video/mp4.
        QJsonObject body;
    } cases[] = {
        {std::nullopt, u"Draw a cat"_s, {}, std::nullopt, imageBody({textPart(generationText(u"Draw a cat"_s))})},
        {std::nullopt,
         u"Draw a map of the site"_s,
         {},
         std::nullopt,
         plainBody({textPart(u"Draw a map of the site"_s)})},
        {std::nullopt,
         u"Redesign this paragraph"_s,
         {image1},
         std::nullopt,
         imageBody({textPart(generationText(u"Redesign this paragraph"_s)), inlinePart("image/jpeg", image1)})},
        {std::nullopt,
         u"What is the exchange rate?"_s,
         {image1, image2},
         std::nullopt,
         imageBody({inlinePart("image/jpeg", image1), inlinePart("image/jpeg", image2),
                    textPart(editText(u"What is the exchange rate?"_s))})},
        {std::nullopt,
         u"What is the exchange rate?"_s,
         {},
         std::nullopt,
         plainBody({textPart(u"What is the exchange rate?"_s)})},
        // An image, a video and "draw": the video is left out.
        {std::nullopt,
         u"draw this"_s,
         {image1},
         QList<QByteArray>{video},
         imageBody({textPart(generationText(u"draw this"_s)), inlinePart("image/jpeg", image1)})},
        {std::nullopt,
         u"describe this"_s,
         {image1},
         QList<QByteArray>{video},
         plainBody({textPart(u"describe this"_s), inlinePart("image/jpeg", image1), inlinePart("video/mp4", video)})},
        {u"Be brief"_s,
         u"describe \"this\"\ttab"_s,
         {},
         QList<QByteArray>{},
         plainBody({textPart(u"Be brief\n\ndescribe \"this\"\ttab"_s)})},
        {u"Use the link"_s, u"Draw a cat"_s, {}, std::nullopt, plainBody({textPart(u"Use the link\n\nDraw a cat"_s)})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user.toStdString());
        const TestServer::Request request = send(c.system, c.user, c.images, c.videos);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, endpointPath);
        // The key travels as a query item on the URL, not in a header or the body.
        EXPECT_EQ(request.query.queryItemValue(u"key"_s), testKey);
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        // Compared as parsed objects so key order in the serialized JSON does not matter; up to
        // 2000 bytes of the raw body are printed on mismatch.
        EXPECT_EQ(jsonObject(request.body), c.body) << request.body.left(2000).toStdString();
    }
}

// An image-form request logs a detection line and then the full request JSON, while the key
// appears in no line.
TEST_F(GeminiProviderRequestTest, ImageFormPrintsItsLinesAndNeverTheKey)
{
    LogCapture log;
    send(std::nullopt, u"Draw a cat"_s, {QByteArray("jpeg")}, std::nullopt);
    const QStringList lines = log.lines();
    // ASSERT stops the test before at() could read past a short log.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.at(0), u"📸 IMAGE GENERATION/EDIT DETECTED - Using Gemini's image generation capabilities"_s);
    EXPECT_TRUE(lines.at(1).startsWith(u"🖼️ Using image generation request: {"_s));
    // The logged request includes the base64 of the image bytes.
    EXPECT_TRUE(lines.at(1).contains(QString::fromLatin1(QByteArray("jpeg").toBase64())));
    for (const QString &line : lines)
        EXPECT_FALSE(line.contains(testKey));
}

// Every known model identifier is placed verbatim between /v1beta/models/ and :generateContent.
TEST_F(GeminiProviderRequestTest, ModelIdentifierInThePath)
{
    for (GeminiModel model : GeminiModels::allCases()) {
        const QString id = GeminiModels::rawValue(model);
        const TestServer::Request request = send(std::nullopt, u"hello"_s, {}, std::nullopt, id);
        EXPECT_EQ(request.path, u"/v1beta/models/"_s + id + u":generateContent"_s);
    }
}

// Configuration errors surface as ProviderError with domain GeminiAPI and code -1 before any
// traffic; an empty key is reported even when the model would also make the address invalid, so
// the key is checked first.
TEST_F(GeminiProviderRequestTest, MissingKeyAndInvalidUrlSendNothing)
{
    struct Case
    {
        QString key;
        QString model;
        QString message;
    } cases[] = {
        {u""_s, defaultModel, u"API key is missing."_s},
        {u""_s, u"bad model"_s, u"API key is missing."_s},
        {testKey, u"bad model"_s, u"Invalid URL."_s},
    };
    for (const Case &c : cases) {
        LogCapture log;
        // The model string becomes part of the URL path, and "bad model" yields an invalid
        // address.
        GeminiProvider provider(GeminiConfig{c.key, c.model});
        const auto error = errorOf<ProviderError>(
            [&] { awaitResponse(provider.generateResponse(std::nullopt, u"Draw a cat"_s, {}, std::nullopt)); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->localizedDescription(), c.message);
        EXPECT_EQ(error->domain(), u"GeminiAPI"_s);
        EXPECT_EQ(error->code(), -1);
        EXPECT_FALSE(provider.isProcessing());
        // The invalid address is reported before the image-form line.
        EXPECT_TRUE(log.lines().isEmpty());
    }
    // Checked once after the loop: none of the failing configurations reached the server.
    EXPECT_TRUE(server.requests().isEmpty());
}

// Encoding a large video runs off the main thread: its timers keep firing during the request, with
// no gap longer than a loaded machine's scheduling delay.
TEST_F(GeminiProviderRequestTest, MainThreadStaysResponsiveWithALargeVideo)
{
    // 64 MiB of video, which base64 turns into about 85 MiB of body text.
    const QByteArray video(64 * 1024 * 1024, 'v');
    // Encoding once on this thread gives a reference cost that is printed but never checked.
    const qint64 encodeStart = threadCpuTimeUs();
    const QByteArray encoded = video.toBase64();
    const qint64 encodeCost = threadCpuTimeUs() - encodeStart;
    ASSERT_FALSE(encoded.isEmpty());

    // Records the gaps between turns of the main event loop while the request runs.
    EventLoopGapMeter gaps;
    const qint64 requestStart = threadCpuTimeUs();
    const TestServer::Request request = send(std::nullopt, u"Describe this clip"_s, {}, QList<QByteArray>{video});
    const qint64 requestCost = threadCpuTimeUs() - requestStart;
    const qint64 longestGap = gaps.longestGap();
    const qint64 longestBusyGap = gaps.longestBusyGap();
    // Scales only the total-gap limit below, not the busy-gap limit.
    const double load = machineLoadFactor();
    std::cout << "main thread: " << requestCost / 1000 << " ms of CPU for the request, " << encodeCost / 1000
              << " ms to encode the video once; longest event-loop gap " << longestGap << " ms (" << longestBusyGap
              << " ms of it working), load factor " << load << "\n";
    // Checked before the sanitizer skip so those builds still verify the plain body with its video
    // part.
    EXPECT_EQ(jsonObject(request.body), plainBody({textPart(u"Describe this clip"_s), inlinePart("video/mp4", video)}));
#ifdef QW_SANITIZED_BUILD
    // Sanitizers slow every copy of the 85 MB body on the main thread many times over, and the
    // request's own code is instrumented while the library's encoder is not.
    GTEST_SKIP() << "timing is not meaningful in a sanitizer build";
#endif
    // The main thread's CPU time for the whole request is printed for comparison with the encoding
    // but is no check: handing the 85 MB body to the network already costs about as much as one
    // encoding (copies and their page faults), so the two overlap from run to run. What shows
    // encoding on the main thread is one long stretch of work between two turns of its loop.
    EXPECT_LT(longestBusyGap, responsiveGapLimitMs);
    // On a machine with more runnable tasks than cores the loop also waits for a core.
    EXPECT_LT(longestGap, qint64(responsiveGapLimitMs * load));
}

// Unset first so an inherited variable cannot change the default being checked, and again at the
// end so later tests see the default.
TEST(GeminiBaseUrlTest, EnvironmentOverridesTheDefault)
{
    qunsetenv("QUILLWRIGHT_GEMINI_BASE_URL");
    EXPECT_EQ(GeminiProvider::baseUrl(), u"https://generativelanguage.googleapis.com"_s);
    // The variable's value is returned unchanged, here a loopback address with a port.
    qputenv("QUILLWRIGHT_GEMINI_BASE_URL", "http://127.0.0.1:9");
    EXPECT_EQ(GeminiProvider::baseUrl(), u"http://127.0.0.1:9"_s);
    qunsetenv("QUILLWRIGHT_GEMINI_BASE_URL");
}

} // namespace
