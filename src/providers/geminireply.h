#pragma once

#include "aiprovider.h"

#include <QByteArray>
#include <QUrl>

#include <functional>
#include <optional>

// Turns the status and body of a generateContent exchange into the reply or the provider's
// error. A pure function of its input and the hooks, so it can be tested and fuzzed without a
// network; it prints its progress lines as it goes.
namespace GeminiReply {

struct Hooks
{
    // Reads the bytes at an http or https address; nothing when the read fails. Never called
    // for any other scheme.
    // May throw to end the whole reading (a limit passed, the application quitting).
    using ImageReader = std::function<std::optional<QByteArray>(const QUrl &)>;
    ImageReader readImageUrl;
    std::function<std::optional<QByteArray>(const QString &prompt)> generateRealImage;
    std::function<std::optional<QByteArray>(const QString &prompt)> createPlaceholderImage;
};

// `status` is the HTTP status, or -1 when the answer was not an HTTP response.
// Throws ProviderError (domain "GeminiAPI") or JsonError.
AIResponse read(int status, const QByteArray &body, const Hooks &hooks);

// The address of an "imageUrl" argument when it may be read: a well-formed http or https URL.
std::optional<QUrl> readableImageUrl(const QString &address);

} // namespace GeminiReply
