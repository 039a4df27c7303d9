/*
 * Turns a Gemini HTTP reply into a Reading, which is a plan of steps, and then carries out that
 * plan. parse is synchronous, and the provider runs it on the pool. It classifies the status and
 * the JSON, and records log lines, text to append, decoded images and image work into the opening,
 * topLevel and content step lists, together with a failure or noContent error. Image work means an
 * address to read, or a real image or placeholder to make. resolve runs those lists in order
 * through a Resolver: plain steps run in batches on the pool, and each image work awaits a service
 * and then continues with its whenFound or otherwise steps.
 */
#include "geminireply.h"

#include "background.h"
#include "foundation/base64.h"
#include "foundation/log.h"
#include "lineprinter.h"
#include "rawjson.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <utility>

using namespace Qt::StringLiterals;

namespace GeminiReply {
namespace {

const QString errorDomain = u"GeminiAPI"_s;
using WorkPointer = std::unique_ptr<const ImageWork>;

ProviderError error(int code, const QString &message)
{
    return ProviderError(errorDomain, code, message);
}

// The parser's own error text for a body that is not JSON; Qt's reader has the final word on it.
QString jsonErrorText(const QByteArray &body, const QString &ownError)
{
    // Parses the body again with Qt only to take Qt's message. When Qt accepts the body, the
    // RawJson parser's own message is used instead.
    QJsonParseError parseError;
    QJsonDocument::fromJson(body, &parseError);
    return parseError.error != QJsonParseError::NoError ? parseError.errorString() : ownError;
}

std::optional<QByteArray> decodeBase64(const RawJson::Value &value)
{
    // Only a JSON string can hold base64, so any other value gives no bytes.
    if (!value.isString())
        return std::nullopt;
    return Base64::decode(value.toUtf8());
}

// The description of absent arguments.
QByteArray describe(const RawJson::Value &value)
{
    // A value that is not valid is described as "{}", so the log still shows empty arguments.
    // fromRawData does not copy, so the result refers to the document or to the literal.
    const QByteArrayView text = value.isValid() ? value.raw() : QByteArrayView("{}");
    return QByteArray::fromRawData(text.data(), text.size());
}

// The JSON text of a value, without a copy: it refers to the document, which the Reading keeps.
QByteArray rawText(const RawJson::Value &value)
{
    const QByteArrayView text = value.raw();
    return QByteArray::fromRawData(text.data(), text.size());
}

// There are three forms of log line. A whole line prints its prefix alone; excerpt and body lines
// hand the prefix and bytes to the LinePrinter in runPlainStep.
Step wholeLine(const QString &line)
{
    return Step{Line{Line::Form::whole, line, {}}};
}

Step excerptLine(const QString &prefix, const QByteArray &utf8)
{
    return Step{Line{Line::Form::excerpt, prefix, utf8}};
}

Step bodyLine(const QString &prefix, const QByteArray &body)
{
    return Step{Line{Line::Form::body, prefix, body}};
}

bool isGenerateImageCall(const RawJson::Value &functionCall)
{
    const RawJson::Value name = functionCall["name"_L1];
    // Matches only an object whose name is exactly the string generateImage.
    return functionCall.isObject() && name.isString() && name.toString() == u"generateImage"_s;
}

// The "functionCall" objects of a list of tool calls that ask for an image, in order.
std::vector<RawJson::Value> generateImageCalls(const RawJson::Value &toolCalls)
{
    std::vector<RawJson::Value> calls;
    for (const RawJson::Value &toolCall : toolCalls.children()) {
        const RawJson::Value functionCall = toolCall["functionCall"_L1];
        if (isGenerateImageCall(functionCall))
            calls.push_back(functionCall);
    }
    return calls;
}

RawJson::Value argumentsOf(const RawJson::Value &functionCall)
{
    // "args" wins when it holds an object, and "arguments" is the fallback. When neither holds an
    // object, a default Value is returned.
    const RawJson::Value args = functionCall["args"_L1];
    if (args.isObject())
        return args;
    const RawJson::Value arguments = functionCall["arguments"_L1];
    return arguments.isObject() ? arguments : RawJson::Value();
}

std::optional<QUrl> addressOf(const RawJson::Value &imageUrl)
{
    // Only string values are tried, and readableImageUrl then keeps http and https URLs that have
    // a host.
    return imageUrl.isString() ? readableImageUrl(imageUrl.toString()) : std::nullopt;
}

Step workStep(ImageWork &&work)
{
    // Image work sits behind a unique_ptr inside the step, so a step can hold further step lists
    // in whenFound and otherwise.
    return Step{std::make_unique<const ImageWork>(std::move(work))};
}

ImageWork imageWork(ImageWork::Source source, const QString &prompt)
{
    ImageWork work;
    work.source = source;
    work.prompt = prompt;
    return work;
}

// The lines of an image type and its bytes, when the type is an image type and the data decodes.
void appendInlineImage(std::vector<Step> &steps, const QString &typeLine, const QString &type,
                       const RawJson::Value &data)
{
    // A type outside image/, such as application/pdf, adds nothing, not even a line.
    if (!type.startsWith(u"image/"_s))
        return;
    if (std::optional<QByteArray> bytes = decodeBase64(data)) {
        // The size is taken before the bytes move into the step. The line then follows the image,
        // for example "Found image with mimeType: image/png, size: 5120".
        const qsizetype size = bytes->size();
        steps.push_back(Step{AddImage{std::move(*bytes)}});
        steps.push_back(wholeLine(typeLine + type + u", size: "_s + QString::number(size)));
    }
}

// What a "generateImage" call of the content does when it names no readable address, or its read
// fails: a placeholder for its prompt, or the line that it has nothing usable.
struct PromptLines
{
    // Prefix of the excerpt line that shows the prompt.
    QString promptFound;
    // Prefix of the line that shows the arguments when they hold no string prompt.
    QString noArguments;
    // Printed when the placeholder was drawn; none when empty.
    QString drawn;
};

std::vector<Step> placeholderForPrompt(const RawJson::Value &arguments, const PromptLines &lines)
{
    std::vector<Step> steps;
    const RawJson::Value prompt = arguments["prompt"_L1];
    // Without a string prompt, the call yields only a log line and no image work.
    if (!prompt.isString()) {
        steps.push_back(excerptLine(lines.noArguments, describe(arguments)));
        return steps;
    }
    const QString promptText = prompt.toString();
    ImageWork placeholder = imageWork(ImageWork::Source::placeholder, promptText);
    // The drawn line goes first in whenFound, so it prints before the text is appended.
    if (!lines.drawn.isEmpty())
        placeholder.whenFound.push_back(wholeLine(lines.drawn));
    // Appended only when the placeholder is drawn, for example: Image generated for: "a cat"
    // followed by a newline.
    placeholder.whenFound.push_back(Step{AppendText{u"Image generated for: \""_s + promptText + u"\"\n"_s}});
    // The prompt line is logged before the placeholder work, because steps run in list order.
    steps.push_back(excerptLine(lines.promptFound, prompt.toUtf8()));
    steps.push_back(workStep(std::move(placeholder)));
    return steps;
}

// A readable address comes first: its bytes, with `addressFound`; without it, or when its read
// fails, the prompt.
void appendAddressOrPrompt(std::vector<Step> &steps, const RawJson::Value &arguments, const QString &addressFound,
                           const PromptLines &promptLines)
{
    // The fallback is built whether or not an address exists. It is either used directly or kept
    // as the read's otherwise steps.
    std::vector<Step> fallback = placeholderForPrompt(arguments, promptLines);
    const RawJson::Value imageUrl = arguments["imageUrl"_L1];
    const std::optional<QUrl> address = addressOf(imageUrl);
    if (!address) {
        // The fallback steps are moved so they sit directly in this list, with no read around
        // them.
        std::move(fallback.begin(), fallback.end(), std::back_inserter(steps));
        return;
    }
    ImageWork read;
    read.source = ImageWork::Source::address;
    read.address = *address;
    // This line runs only after a successful read, and by then the resolver has already added the
    // bytes.
    read.whenFound.push_back(excerptLine(addressFound, imageUrl.toUtf8()));
    read.otherwise = std::move(fallback);
    steps.push_back(workStep(std::move(read)));
}

// The error of a status other than 200: the service's own message when it sent one.
void readErrorStatus(Reading &reading, int status, const QByteArray &body)
{
    // When the error body parses and error.message is a string, that message becomes the failure
    // text, with the HTTP status as its code. For example, status 400 with
    // {"error":{"message":"bad key"}} fails with "bad key" and code 400.
    if (std::optional<RawJson> parsed = RawJson::parse(body)) {
        auto document = std::make_shared<const RawJson>(std::move(*parsed));
        const RawJson::Value message = document->root()["error"_L1]["message"_L1];
        if (message.isString()) {
            reading.opening.push_back(excerptLine(u"API Error: "_s, message.toUtf8()));
            reading.failure = error(status, message.toString());
            reading.document = std::move(document);
            return;
        }
    }
    // Otherwise the whole body is logged, and the failure only names the status, for example
    // "Server returned error 503".
    reading.opening.push_back(bodyLine(u"Response data: "_s, body));
    reading.failure = error(status, u"Server returned error "_s + QString::number(status));
}

// Top-level tool calls that name a prompt: a real image is asked for first, then a placeholder.
void readTopLevelToolCalls(Reading &reading, const RawJson::Value &toolCalls)
{
    std::vector<Step> &steps = reading.topLevel;
    steps.push_back(excerptLine(u"Found tool calls at top level: "_s, rawText(toolCalls)));
    for (const RawJson::Value &functionCall : generateImageCalls(toolCalls)) {
        steps.push_back(excerptLine(u"Found top-level functionCall for generateImage: "_s, rawText(functionCall)));
        const RawJson::Value arguments = argumentsOf(functionCall);
        const RawJson::Value prompt = arguments["prompt"_L1];
        if (!prompt.isString()) {
            steps.push_back(excerptLine(u"Top-level function call has no usable prompt: "_s, describe(arguments)));
            continue;
        }
        const QString promptText = prompt.toString();
        steps.push_back(excerptLine(u"Found top-level image generation prompt: "_s, prompt.toUtf8()));
        // Each usable call overwrites topLevelText, so with several calls the reply's text names
        // the last prompt.
        reading.topLevelText = u"Generated image for: \""_s + promptText + u"\""_s;
        steps.push_back(excerptLine(u"Attempting to generate a real image for: "_s, prompt.toUtf8()));
        ImageWork placeholder = imageWork(ImageWork::Source::placeholder, promptText);
        placeholder.whenFound.push_back(wholeLine(u"⚠️ Using placeholder image as fallback"_s));
        placeholder.otherwise.push_back(wholeLine(u"Failed to create any image for prompt"_s));
        // The chain tries the real image first. Its otherwise step holds the placeholder, and the
        // placeholder's otherwise step logs that no image could be made.
        ImageWork real = imageWork(ImageWork::Source::realImage, promptText);
        real.otherwise.push_back(workStep(std::move(placeholder)));
        steps.push_back(workStep(std::move(real)));
    }
}

// One part of the content: its text or inline image, then a "generateImage" call it holds.
void readPart(std::vector<Step> &steps, const RawJson::Value &part)
{
    steps.push_back(excerptLine(u"Processing part: "_s, rawText(part)));
    const RawJson::Value text = part["text"_L1];
    const RawJson::Value camelData = part["inlineData"_L1];
    const RawJson::Value snakeData = part["inline_data"_L1];
    // Text, camelCase inlineData and snake_case inline_data are tried in that order, and only the
    // first one present is used for a part.
    if (text.isString()) {
        steps.push_back(Step{AppendText{text.toString()}});
        steps.push_back(excerptLine(u"Found text part: "_s, text.toUtf8()));
    } else if (camelData.isObject()) {
        steps.push_back(excerptLine(u"Found inlineData (camelCase): "_s, rawText(camelData)));
        const RawJson::Value mimeType = camelData["mimeType"_L1];
        appendInlineImage(steps, u"Found image with mimeType: "_s,
                          mimeType.isString() ? mimeType.toString() : QString(), camelData["data"_L1]);
    } else if (snakeData.isObject()) {
        steps.push_back(excerptLine(u"Found inline_data (snake_case): "_s, rawText(snakeData)));
        RawJson::Value mimeType = snakeData["mime_type"_L1];
        // The snake_case object accepts either mime_type or mimeType for its type.
        if (!mimeType.isString())
            mimeType = snakeData["mimeType"_L1];
        appendInlineImage(steps, u"Found image with mime_type: "_s,
                          mimeType.isString() ? mimeType.toString() : QString(), snakeData["data"_L1]);
    }

    // The functionCall is read whichever branch above matched, so one part can give both text and
    // an image.
    const RawJson::Value functionCall = part["functionCall"_L1];
    if (!isGenerateImageCall(functionCall))
        return;
    steps.push_back(excerptLine(u"Found functionCall for generateImage: "_s, rawText(functionCall)));
    // No drawn line is given here, so a placeholder from a part's call logs nothing beyond its
    // appended text.
    appendAddressOrPrompt(
        steps, argumentsOf(functionCall), u"Found image from function call URL: "_s,
        PromptLines{u"Found image generation prompt: "_s, u"Function call has no usable arguments: "_s, {}});
}

// The tool calls again, after the parts: image data, an address or a prompt under "args".
void readNestedToolCalls(std::vector<Step> &steps, const RawJson::Value &toolCalls)
{
    steps.push_back(excerptLine(u"Found tool calls in response: "_s, rawText(toolCalls)));
    for (const RawJson::Value &functionCall : generateImageCalls(toolCalls)) {
        steps.push_back(excerptLine(u"Found nested toolCall for generateImage: "_s, rawText(functionCall)));
        // Unlike argumentsOf, only "args" is read here. Anything that is not an object becomes a
        // default Value.
        RawJson::Value arguments = functionCall["args"_L1];
        if (!arguments.isObject())
            arguments = RawJson::Value();
        // Base64 imageData takes precedence and ends the handling of this call. An address or
        // prompt is tried only when imageData is absent.
        if (std::optional<QByteArray> bytes = decodeBase64(arguments["imageData"_L1])) {
            steps.push_back(Step{AddImage{std::move(*bytes)}});
            steps.push_back(wholeLine(u"Found image data in nested tool call"_s));
            continue;
        }
        appendAddressOrPrompt(steps, arguments, u"Found image URL in nested tool call: "_s,
                              PromptLines{u"Found nested image generation prompt: "_s,
                                          u"Nested function call has no usable arguments: "_s,
                                          u"Successfully created placeholder for nested tool call"_s});
    }
}

// Goes through the steps of a reading in order, collecting the reply's text and images.
class Resolver
{
public:
    Resolver(std::shared_ptr<const Reading> reading, Services services)
        : m_reading(std::move(reading))
        , m_services(std::move(services))
    {}

    // The order decides the outcome. Opening lines print before a failure is raised, so a failing
    // reply still logs its body. Top-level calls that produced an image end the reply with
    // topLevelText and skip the parts. Only after that does missing content fail.
    QCoro::Task<AIResponse> run()
    {
        const Reading &reading = *m_reading;
        co_await runSteps(reading.opening);
        if (reading.failure)
            raise(*reading.failure);

        co_await runSteps(reading.topLevel);
        // For example, when a top-level call's real image fails but its placeholder is drawn, the
        // reply is just the "Generated image for" text with that one image. The content steps
        // never run.
        if (!m_collected->images.isEmpty())
            co_return AIResponse{reading.topLevelText, std::move(m_collected->images)};

        if (reading.noContent)
            throw *reading.noContent;
        co_await runSteps(reading.content);
        if (!m_collected->images.isEmpty())
            Log::print(u"Successfully found "_s + QString::number(m_collected->images.size())
                       + u" images in the response"_s);
        co_return AIResponse{std::move(m_collected->text), std::move(m_collected->images)};
    }

private:
    // What the steps have given so far, and the line budget of the reply. Shared with the pool
    // while it runs plain steps; the main thread waits for it meanwhile.
    struct Collected
    {
        // There is one printer per reply, so every excerpt and body line of all three lists goes
        // through the same printer.
        LinePrinter printer;
        QString text;
        QList<QByteArray> images;
    };

    static void runPlainStep(const Step &step, Collected &collected)
    {
        // Image work never arrives here, because runPlainSteps stops before it.
        if (const auto *line = std::get_if<Line>(&step.what)) {
            switch (line->form) {
            case Line::Form::whole:
                // A whole line goes straight to the log without the printer.
                Log::print(line->prefix);
                break;
            case Line::Form::excerpt:
                collected.printer.print(line->prefix, line->text);
                break;
            case Line::Form::body:
                collected.printer.printBody(line->prefix, line->text);
                break;
            }
        } else if (const auto *text = std::get_if<AppendText>(&step.what)) {
            collected.text += text->text;
        } else if (const auto *image = std::get_if<AddImage>(&step.what)) {
            collected.images.append(image->bytes);
        }
    }

    static bool isImageWork(const Step &step) { return std::holds_alternative<WorkPointer>(step.what); }

    // Lines, text and images from `first` up to the next image work, on the pool: a reply may hold
    // millions. Gives the index of that work, or the end.
    QCoro::Task<std::size_t> runPlainSteps(const std::vector<Step> &steps, std::size_t first)
    {
        // The shared reading and collected state are captured so that both outlive the pool task.
        // steps is captured by reference; it stays valid because it belongs to that same reading.
        QFuture<Background::Outcome<std::size_t>> done =
            Background::run([reading = m_reading, collected = m_collected, &steps, first] {
                std::size_t index = first;
                // Stops at the first image work. For steps [line, text, work, line] starting at 0,
                // it runs two steps and returns 2.
                for (; index < steps.size() && !isImageWork(steps[index]); ++index)
                    runPlainStep(steps[index], *collected);
                return index;
            });
        co_return Background::take(co_await done);
    }

    // The service's task for `work`; nothing when the provider has no such service.
    std::optional<QCoro::Task<std::optional<QByteArray>>> start(const ImageWork &work) const
    {
        switch (work.source) {
        case ImageWork::Source::address:
            if (m_services.readImageUrl)
                return m_services.readImageUrl(work.address);
            break;
        case ImageWork::Source::realImage:
            if (m_services.generateRealImage)
                return m_services.generateRealImage(work.prompt);
            break;
        case ImageWork::Source::placeholder:
            if (m_services.createPlaceholderImage)
                return m_services.createPlaceholderImage(work.prompt);
            break;
        }
        // With no service for the work, no bytes come back, and runSteps goes on with the work's
        // otherwise steps.
        return std::nullopt;
    }

    // Alternates between batches of plain steps on the pool and one image work on the main thread.
    // The nested whenFound or otherwise list finishes before the outer list moves on, so output
    // keeps the order of the reply.
    QCoro::Task<> runSteps(const std::vector<Step> &steps)
    {
        std::size_t next = 0;
        while (next < steps.size()) {
            // When next already points at image work, the round trip to the pool is skipped.
            if (!isImageWork(steps[next]))
                next = co_await runPlainSteps(steps, next);
            // A batch that reached the end means no image work remains.
            if (next == steps.size())
                break;
            const ImageWork &work = *std::get<WorkPointer>(steps[next].what);
            std::optional<QByteArray> bytes;
            if (std::optional<QCoro::Task<std::optional<QByteArray>>> making = start(work))
                bytes = co_await std::move(*making);
            if (bytes) {
                // The bytes are added before whenFound runs, so a found line follows its image.
                m_collected->images.append(std::move(*bytes));
                co_await runSteps(work.whenFound);
            } else {
                co_await runSteps(work.otherwise);
            }
            // Moves past the work just handled, whatever its outcome.
            ++next;
        }
    }

    const std::shared_ptr<const Reading> m_reading;
    const Services m_services;
    // Shared because each pool batch captures it. Every Resolver starts with empty text and
    // images.
    const std::shared_ptr<Collected> m_collected = std::make_shared<Collected>();
};

} // namespace

// Accepts only valid http or https URLs that have a host, with the scheme compared
// case-insensitively. A file URL or a URL without a host is refused.
std::optional<QUrl> readableImageUrl(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http"_s && scheme != u"https"_s)
        return std::nullopt;
    return url;
}

void raise(const Failure &failure)
{
    // Throws whichever alternative the Failure holds with its own type, such as ProviderError or
    // JsonError, so callers can catch each one separately.
    std::visit([](const auto &error) { throw error; }, failure);
    Q_UNREACHABLE();
}

Reading parse(int status, const QByteArray &body)
{
    Reading reading;
    // A negative status fails at once, with no lines and no document.
    if (status < 0) {
        reading.failure = error(-1, u"Invalid response type."_s);
        return reading;
    }
    if (status != 200) {
        readErrorStatus(reading, status, body);
        return reading;
    }

    QString parseError;
    std::optional<RawJson> parsed = RawJson::parse(body, &parseError);
    if (!parsed) {
        // A top-level array passes Qt's reader: it is JSON, just not the expected object.
        if (!QJsonDocument::fromJson(body).isArray()) {
            // A body that is not a JSON array fails as a JsonError. An array is logged and fails
            // as a ProviderError below.
            reading.failure = JsonError(jsonErrorText(body, parseError));
            return reading;
        }
        reading.opening.push_back(bodyLine(u"Failed to parse response: "_s, body));
        reading.failure = error(-1, u"Failed to parse JSON response."_s);
        return reading;
    }
    // From here the Reading owns the document, so excerpts made by rawText stay valid as long as
    // the Reading does.
    reading.document = std::make_shared<const RawJson>(std::move(*parsed));
    const RawJson::Value root = reading.document->root();
    if (!root.isObject()) {
        reading.opening.push_back(bodyLine(u"Failed to parse response: "_s, body));
        reading.failure = error(-1, u"Failed to parse JSON response."_s);
        return reading;
    }
    reading.opening.push_back(bodyLine(u"Full JSON response: "_s, body));

    const RawJson::Value candidates = root["candidates"_L1];
    // Only the first candidate is read. A missing or empty array, or one holding non-objects,
    // fails.
    if (!candidates.isArrayOfObjects() || candidates.size() == 0) {
        reading.failure = error(-1, u"No candidates found in the response."_s);
        return reading;
    }
    reading.opening.push_back(excerptLine(u"Candidates: "_s, rawText(candidates)));
    const RawJson::Value candidate = candidates.children().front();

    const RawJson::Value toolCalls = candidate["toolCalls"_L1];
    // Tool calls are read twice: at the top level here, and nested after the parts. The nested
    // pass runs only when the top level produced no image.
    const bool hasToolCalls = toolCalls.isArrayOfObjects();
    if (hasToolCalls)
        readTopLevelToolCalls(reading, toolCalls);

    const RawJson::Value parts = candidate["content"_L1]["parts"_L1];
    // This error is not raised here. noContent lets top-level images still answer, and it is
    // thrown only when the top-level steps found none.
    if (!parts.isArrayOfObjects()) {
        reading.noContent = error(-1, u"No valid content in response."_s);
        return reading;
    }
    std::vector<Step> &content = reading.content;
    content.push_back(excerptLine(u"Response parts: "_s, rawText(parts)));
    content.push_back(excerptLine(u"DEBUG all parts: "_s, rawText(parts)));
    for (const RawJson::Value &part : parts.children())
        readPart(content, part);
    if (hasToolCalls)
        readNestedToolCalls(content, toolCalls);
    return reading;
}

QCoro::Task<AIResponse> resolve(std::shared_ptr<const Reading> reading, Services services)
{
    // The Resolver is a local of this coroutine, so it lives across every await in run().
    Resolver resolver(std::move(reading), std::move(services));
    co_return co_await resolver.run();
}

} // namespace GeminiReply
