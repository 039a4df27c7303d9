#include "geminireply.h"

#include "platform/base64.h"
#include "platform/log.h"
#include "lineprinter.h"
#include "providererror.h"
#include "rawjson.h"

#include <QJsonDocument>
#include <QJsonParseError>

using namespace Qt::StringLiterals;

namespace GeminiReply {
namespace {

const QString kDomain = u"GeminiAPI"_s;

ProviderError error(int code, const QString &message)
{
    return ProviderError(kDomain, code, message);
}

// The parser's own error text for a body that is not JSON; Qt's reader has the final word on it.
QString jsonErrorText(const QByteArray &body, const QString &ownError)
{
    QJsonParseError parseError;
    QJsonDocument::fromJson(body, &parseError);
    return parseError.error != QJsonParseError::NoError ? parseError.errorString() : ownError;
}

std::optional<QByteArray> decodeBase64(const RawJson::Value &value)
{
    if (!value.isString())
        return std::nullopt;
    return Base64::decode(value.toUtf8());
}

// The description of absent arguments.
QByteArrayView describe(const RawJson::Value &value)
{
    return value.isValid() ? value.raw() : QByteArrayView("{}");
}

bool isGenerateImageCall(const RawJson::Value &functionCall)
{
    const RawJson::Value name = functionCall["name"_L1];
    return functionCall.isObject() && name.isString() && name.toString() == u"generateImage"_s;
}

RawJson::Value argumentsOf(const RawJson::Value &functionCall)
{
    const RawJson::Value args = functionCall["args"_L1];
    if (args.isObject())
        return args;
    const RawJson::Value arguments = functionCall["arguments"_L1];
    return arguments.isObject() ? arguments : RawJson::Value();
}

std::optional<QByteArray> readUrl(const RawJson::Value &address, const Hooks &hooks)
{
    if (!address.isString() || !hooks.readImageUrl)
        return std::nullopt;
    const std::optional<QUrl> url = readableImageUrl(address.toString());
    if (!url)
        return std::nullopt;
    return hooks.readImageUrl(*url);
}

std::optional<QByteArray> placeholder(const Hooks &hooks, const QString &prompt)
{
    return hooks.createPlaceholderImage ? hooks.createPlaceholderImage(prompt) : std::nullopt;
}

QString imageLine(const QString &prompt)
{
    return u"Image generated for: \""_s + prompt + u"\"\n"_s;
}

} // namespace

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

AIResponse read(int status, const QByteArray &body, const Hooks &hooks)
{
    LinePrinter printer;
    if (status < 0)
        throw error(-1, u"Invalid response type."_s);

    if (status != 200) {
        if (const std::optional<RawJson> doc = RawJson::parse(body)) {
            const RawJson::Value message = doc->root()["error"_L1]["message"_L1];
            if (message.isString()) {
                const QString text = message.toString();
                printer.print(u"API Error: ", message.toUtf8());
                throw error(status, text);
            }
        }
        printer.printBody(u"Response data: ", body);
        throw error(status, u"Server returned error "_s + QString::number(status));
    }

    QString parseError;
    const std::optional<RawJson> doc = RawJson::parse(body, &parseError);
    if (!doc) {
        // A top-level array passes Qt's reader: it is JSON, just not the expected object.
        const QJsonDocument qtDoc = QJsonDocument::fromJson(body);
        if (!qtDoc.isArray())
            throw JsonError(jsonErrorText(body, parseError));
        printer.printBody(u"Failed to parse response: ", body);
        throw error(-1, u"Failed to parse JSON response."_s);
    }
    const RawJson::Value root = doc->root();
    if (!root.isObject()) {
        printer.printBody(u"Failed to parse response: ", body);
        throw error(-1, u"Failed to parse JSON response."_s);
    }
    printer.printBody(u"Full JSON response: ", body);

    const RawJson::Value candidates = root["candidates"_L1];
    if (!candidates.isArrayOfObjects() || candidates.size() == 0)
        throw error(-1, u"No candidates found in the response."_s);
    printer.print(u"Candidates: ", candidates.raw());
    const RawJson::Value candidate = candidates.children().front();

    QString text;
    QList<QByteArray> images;

    // Stage A: top-level tool calls that only name a prompt end the reading with placeholders.
    const RawJson::Value toolCalls = candidate["toolCalls"_L1];
    const bool hasToolCalls = toolCalls.isArrayOfObjects();
    if (hasToolCalls) {
        printer.print(u"Found tool calls at top level: ", toolCalls.raw());
        QString textA;
        QList<QByteArray> imagesA;
        for (const RawJson::Value &toolCall : toolCalls.children()) {
            const RawJson::Value functionCall = toolCall["functionCall"_L1];
            if (!isGenerateImageCall(functionCall))
                continue;
            printer.print(u"Found top-level functionCall for generateImage: ", functionCall.raw());
            const RawJson::Value arguments = argumentsOf(functionCall);
            const RawJson::Value prompt = arguments["prompt"_L1];
            if (!prompt.isString()) {
                printer.print(u"Top-level function call has no usable prompt: ", describe(arguments));
                continue;
            }
            const QString promptText = prompt.toString();
            printer.print(u"Found top-level image generation prompt: ", prompt.toUtf8());
            textA = u"Generated image for: \""_s + promptText + u"\""_s;
            printer.print(u"Attempting to generate a real image for: ", prompt.toUtf8());
            if (std::optional<QByteArray> real = hooks.generateRealImage ? hooks.generateRealImage(promptText)
                                                                         : std::nullopt) {
                imagesA.append(*real);
                continue;
            }
            const std::optional<QByteArray> image = placeholder(hooks, promptText);
            if (!image) {
                Log::print(u"Failed to create any image for prompt"_s);
                continue;
            }
            Log::print(u"⚠️ Using placeholder image as fallback"_s);
            imagesA.append(*image);
        }
        if (!imagesA.isEmpty())
            return AIResponse{textA, imagesA};
    }

    // Stage B: the parts of the content.
    const RawJson::Value parts = candidate["content"_L1]["parts"_L1];
    if (!parts.isArrayOfObjects())
        throw error(-1, u"No valid content in response."_s);
    printer.print(u"Response parts: ", parts.raw());
    printer.print(u"DEBUG all parts: ", parts.raw());
    for (const RawJson::Value &part : parts.children()) {
        printer.print(u"Processing part: ", part.raw());
        const RawJson::Value partText = part["text"_L1];
        const RawJson::Value camel = part["inlineData"_L1];
        const RawJson::Value snake = part["inline_data"_L1];
        if (partText.isString()) {
            text += partText.toString();
            printer.print(u"Found text part: ", partText.toUtf8());
        } else if (camel.isObject()) {
            printer.print(u"Found inlineData (camelCase): ", camel.raw());
            const RawJson::Value mime = camel["mimeType"_L1];
            const QString type = mime.isString() ? mime.toString() : QString();
            if (type.startsWith(u"image/"_s)) {
                if (std::optional<QByteArray> bytes = decodeBase64(camel["data"_L1])) {
                    images.append(*bytes);
                    Log::print(u"Found image with mimeType: "_s + type + u", size: "_s + QString::number(bytes->size()));
                }
            }
        } else if (snake.isObject()) {
            printer.print(u"Found inline_data (snake_case): ", snake.raw());
            RawJson::Value mime = snake["mime_type"_L1];
            if (!mime.isString())
                mime = snake["mimeType"_L1];
            const QString type = mime.isString() ? mime.toString() : QString();
            if (type.startsWith(u"image/"_s)) {
                if (std::optional<QByteArray> bytes = decodeBase64(snake["data"_L1])) {
                    images.append(*bytes);
                    Log::print(u"Found image with mime_type: "_s + type + u", size: "_s + QString::number(bytes->size()));
                }
            }
        }

        const RawJson::Value functionCall = part["functionCall"_L1];
        if (!isGenerateImageCall(functionCall))
            continue;
        printer.print(u"Found functionCall for generateImage: ", functionCall.raw());
        const RawJson::Value arguments = argumentsOf(functionCall);
        const RawJson::Value imageUrl = arguments["imageUrl"_L1];
        if (std::optional<QByteArray> bytes = readUrl(imageUrl, hooks)) {
            images.append(*bytes);
            printer.print(u"Found image from function call URL: ", imageUrl.toUtf8());
            continue;
        }
        const RawJson::Value prompt = arguments["prompt"_L1];
        if (prompt.isString()) {
            const QString promptText = prompt.toString();
            printer.print(u"Found image generation prompt: ", prompt.toUtf8());
            if (std::optional<QByteArray> image = placeholder(hooks, promptText)) {
                images.append(*image);
                text += imageLine(promptText);
            }
        } else {
            printer.print(u"Function call has no usable arguments: ", describe(arguments));
        }
    }

    // Stage C: the tool calls again, now for image data and addresses.
    if (hasToolCalls) {
        printer.print(u"Found tool calls in response: ", toolCalls.raw());
        for (const RawJson::Value &toolCall : toolCalls.children()) {
            const RawJson::Value functionCall = toolCall["functionCall"_L1];
            if (!isGenerateImageCall(functionCall))
                continue;
            printer.print(u"Found nested toolCall for generateImage: ", functionCall.raw());
            RawJson::Value arguments = functionCall["args"_L1];
            if (!arguments.isObject())
                arguments = RawJson::Value();
            if (std::optional<QByteArray> bytes = decodeBase64(arguments["imageData"_L1])) {
                images.append(*bytes);
                Log::print(u"Found image data in nested tool call"_s);
                continue;
            }
            const RawJson::Value imageUrl = arguments["imageUrl"_L1];
            if (std::optional<QByteArray> bytes = readUrl(imageUrl, hooks)) {
                images.append(*bytes);
                printer.print(u"Found image URL in nested tool call: ", imageUrl.toUtf8());
                continue;
            }
            const RawJson::Value prompt = arguments["prompt"_L1];
            if (prompt.isString()) {
                const QString promptText = prompt.toString();
                printer.print(u"Found nested image generation prompt: ", prompt.toUtf8());
                if (std::optional<QByteArray> image = placeholder(hooks, promptText)) {
                    Log::print(u"Successfully created placeholder for nested tool call"_s);
                    images.append(*image);
                    text += imageLine(promptText);
                }
            } else {
                printer.print(u"Nested function call has no usable arguments: ", describe(arguments));
            }
        }
    }

    if (!images.isEmpty())
        Log::print(u"Successfully found "_s + QString::number(images.size()) + u" images in the response"_s);
    return AIResponse{text, images};
}

} // namespace GeminiReply
