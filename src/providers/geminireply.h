#pragma once

#include "aiprovider.h"
#include "providererror.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class RawJson;

// The reply of a generateContent exchange in two halves:
//
// - parse: a pure function of the status and body (no output, no network, no drawing) that runs on
//   the shared thread pool. It reads the JSON, decodes the inline images and returns a Reading: the
//   error, or the ordered steps that make up the reply (progress lines, text, images) and the image
//   work it cannot do itself (addresses to read, images to make for a prompt).
// - resolve: runs on the main thread, goes through those steps in order, prints the lines, hands
//   plain runs of steps to the pool and awaits each piece of image work from the provider's
//   services, then assembles the AIResponse.
namespace GeminiReply {

// One line of the reading's progress.
struct Line
{
    enum class Form : quint8 {
        whole,   // `prefix` is the whole line, made by the reader
        excerpt, // `prefix` and UTF-8 text from the reply, cut by the reply's line budget
        body,    // the same for a whole body: "no data" when it is not UTF-8
    };
    Form form = Form::whole;
    QString prefix;
    // May refer to the reply's own bytes, which the Reading keeps.
    QByteArray text;
};

struct AppendText
{
    QString text;
};

struct AddImage
{
    QByteArray bytes;
};

struct Step;

// An image the reading cannot make itself. Bytes that come back join the images and `whenFound`
// runs; otherwise `otherwise` runs.
struct ImageWork
{
    enum class Source : quint8 {
        address,     // read `address` (always an http or https URL)
        realImage,   // ask the image service for `prompt`
        placeholder, // draw the stand-in picture for `prompt`
    };
    Source source = Source::address;
    QUrl address;
    QString prompt;
    std::vector<Step> whenFound;
    std::vector<Step> otherwise;
};

struct Step
{
    // The image work, rare and large, is held apart so that the many lines stay small.
    std::variant<Line, AppendText, AddImage, std::unique_ptr<const ImageWork>> what;
};

using Failure = std::variant<ProviderError, JsonError>;

struct Reading
{
    // The parsed reply, which lines may refer to; absent when the body was not read as JSON.
    std::shared_ptr<const RawJson> document;
    // Lines printed before anything else; then `failure`, when set, ends the reading.
    std::vector<Step> opening;
    std::optional<Failure> failure;
    // The top-level "generateImage" tool calls. When they give any image, the reply is
    // `topLevelText` with those images, and the content is not looked at.
    std::vector<Step> topLevel;
    QString topLevelText;
    // Otherwise: this error when the candidate has no usable content, else the content's steps
    // (its parts, then the tool calls again).
    std::optional<ProviderError> noContent;
    std::vector<Step> content;
};

// `status` is the HTTP status, or -1 when the answer was not an HTTP response.
Reading parse(int status, const QByteArray &body);

// The image work of the provider. Each yields the bytes or nothing, and may throw to end the whole
// reading (a limit passed, the application quitting). An absent service yields nothing.
struct Services
{
    std::function<QCoro::Task<std::optional<QByteArray>>(const QUrl &address)> readImageUrl;
    std::function<QCoro::Task<std::optional<QByteArray>>(const QString &prompt)> generateRealImage;
    std::function<QCoro::Task<std::optional<QByteArray>>(const QString &prompt)> createPlaceholderImage;
};

// Goes through the reading on the main thread. Throws the reading's failure (ProviderError or
// JsonError) or what a service throws.
QCoro::Task<AIResponse> resolve(std::shared_ptr<const Reading> reading, Services services);

// Throws `failure` with its own type.
[[noreturn]] void raise(const Failure &failure);

// The address of an "imageUrl" argument when it may be read: a well-formed http or https URL.
std::optional<QUrl> readableImageUrl(const QString &address);

} // namespace GeminiReply
