#pragma once

#include <QByteArray>
#include <QString>

// Reads a chat-completions reply: the content of the first choice, or the provider's error.
// A pure function of the status (-1 when the answer was not an HTTP response) and the body.
// Throws ProviderError (domain "OpenAIAPI") or JsonError.
namespace OpenAIReply {
QString read(int status, const QByteArray &body);
}
