/*
 * Turns a chat-completions status and body into the first choice's text, throwing a provider or
 * JSON error at the first check that fails.
 */
#include "openaireply.h"

#include "providererror.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

using namespace Qt::StringLiterals;

namespace OpenAIReply {

QString read(int status, const QByteArray &body)
{
    // Any status but 200 fails, including -1 for an answer that was not HTTP, and the body is not
    // read.
    if (status != 200)
        throw ProviderError(u"OpenAIAPI"_s, -1, u"Server returned an error."_s);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    // Malformed JSON keeps the reader's own text as a JsonError; well-formed JSON of the wrong
    // shape gives the generic parse failure.
    if (parseError.error != QJsonParseError::NoError)
        throw JsonError(parseError.errorString());
    const auto failure = [] { return ProviderError(u"OpenAIAPI"_s, -1, u"Failed to parse response."_s); };
    if (!doc.isObject())
        throw failure();
    const QJsonValue choices = doc.object().value(u"choices"_s);
    if (!choices.isArray() || choices.toArray().isEmpty())
        throw failure();
    // The choices must all be objects, as a typed read of the array would demand.
    for (const QJsonValue choice : choices.toArray())
        if (!choice.isObject())
            throw failure();
    // Reading before checking is harmless: toObject of a non-object yields an empty object, so
    // content is undefined and the check below throws.
    const QJsonValue message = choices.toArray().at(0).toObject().value(u"message"_s);
    const QJsonValue content = message.toObject().value(u"content"_s);
    if (!message.isObject() || !content.isString())
        throw failure();
    return content.toString();
}

} // namespace OpenAIReply
