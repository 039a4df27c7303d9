/*
 * Sends a chat-completions request for a system and a user prompt and returns the text of the
 * first choice. generateResponse resolves the endpoint, builds the JSON body with JsonBody, posts
 * it through HttpExchange within the request's time bounds, and hands the status and body to
 * OpenAIReply::read. Images and videos are not sent. Bodies and replies of largeText or more are
 * built and read on a background thread.
 */
#include "openaiprovider.h"

#include "background.h"
#include "foundation/limits.h"
#include "httpexchange.h"
#include "jsonbody.h"
#include "openaireply.h"
#include "providererror.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace {
const QString errorDomain = u"OpenAIAPI"_s;
} // namespace

OpenAIProvider::OpenAIProvider(OpenAIConfig config, QObject *parent)
    : AIProvider(parent)
    , m_config(std::move(config))
{}

OpenAIProvider::~OpenAIProvider() = default;

QByteArray OpenAIProvider::buildBody(const QString &model, const QString &systemText, const QString &userPrompt)
{
    JsonBody body;
    body.raw(R"({"model":)").string(model);
    body.raw(R"(,"messages":[{"role":"system","content":)").string(systemText);
    body.raw(R"(},{"role":"user","content":)").string(userPrompt);
    body.raw(R"(}],"temperature":0.5})");
    return body.build();
}

QCoro::Task<AIResponse> OpenAIProvider::generateResponse(std::optional<QString> systemPrompt, QString userPrompt,
                                                         QList<QByteArray>, std::optional<QList<QByteArray>>)
{
    setIsProcessing(true);
    // A provider replaced by new settings finishes the request it has started.
    const std::shared_ptr<AIProvider> keepAlive = weak_from_this().lock();
    // The guard clears the busy flag on every exit, a thrown error included, and only while the
    // provider still exists.
    const QPointer<OpenAIProvider> self(this);
    const auto clearBusy = qScopeGuard([self] {
        if (self)
            self->setIsProcessing(false);
    });
    // Settings and bounds are copied before the first suspension. The deadline starts here, so
    // building the body, the exchange and reading the reply all count against it.
    const OpenAIConfig config = m_config;
    const TimeBounds bounds = timeBounds();
    const QDeadlineTimer deadline(bounds.requestDeadline);

    // An empty key is a server that needs none (a model server on this machine): the request goes
    // without an Authorization header.
    const QString base = config.baseURL.isEmpty() ? QString::fromLatin1(defaultBaseUrl) : config.baseURL;
    const QUrl url(base + u"/chat/completions"_s, QUrl::StrictMode);
    // Refused before any work: QUrl in strict mode rejects malformed text, and a URL with no
    // scheme is refused too.
    if (!url.isValid() || url.scheme().isEmpty())
        throw ProviderError(errorDomain, -1, u"Invalid URL."_s);
    const QString systemText = systemPrompt.value_or(QString::fromLatin1(defaultSystemPrompt));

    QByteArray body;
    // Short texts are built inline; the background path keeps large prompts from blocking the
    // calling thread while they are escaped and copied.
    if (userPrompt.size() + systemText.size() < largeText) {
        body = buildBody(config.model, systemText, userPrompt);
    } else {
        QFuture<Background::Outcome<QByteArray>> built = Background::run(
            [model = config.model, systemText, userPrompt] { return buildBody(model, systemText, userPrompt); });
        Background::Outcome<QByteArray> outcome = co_await built;
        body = Background::take(std::move(outcome));
    }

    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    if (!config.apiKey.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + config.apiKey.toUtf8());
    // An organization given as empty is treated as absent.
    if (config.organization && !config.organization->isEmpty())
        request.setRawHeader("OpenAI-Organization", config.organization->toUtf8());
    HttpExchange::Bounds exchangeBounds;
    exchangeBounds.domain = errorDomain;
    // The key travels in a header only: no error text is ever searched for it.
    exchangeBounds.transferTimeout = bounds.transferTimeout;
    exchangeBounds.deadline = deadline;
    exchangeBounds.deadlineLength = bounds.requestDeadline;
    exchangeBounds.maxBodyBytes = Limits::replyBytes;
    QCoro::Task<HttpExchange::Result> exchange = HttpExchange::post(request, std::move(body), exchangeBounds);
    HttpExchange::Result result = co_await std::move(exchange);

    QString text;
    if (result.body.size() < largeText) {
        text = OpenAIReply::read(result.status, result.body);
    } else {
        QFuture<Background::Outcome<QString>> reading = Background::run(
            [status = result.status, reply = std::move(result.body)] { return OpenAIReply::read(status, reply); });
        Background::Outcome<QString> outcome = co_await reading;
        text = Background::take(std::move(outcome));
    }
    co_return AIResponse{text, {}};
}
