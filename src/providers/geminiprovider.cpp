#include "geminiprovider.h"

#include "background.h"
#include "foundation/fetch.h"
#include "foundation/limits.h"
#include "foundation/log.h"
#include "foundation/network.h"
#include "foundation/testseams.h"
#include "geminireply.h"
#include "geminirequest.h"
#include "httpexchange.h"
#include "lineprinter.h"
#include "placeholderimage.h"
#include "providererror.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QScopeGuard>
#include <QThreadPool>

#include <functional>

using namespace Qt::StringLiterals;

namespace {
const QString errorDomain = u"GeminiAPI"_s;

ProviderError limitError(const QString &message)
{
    return ProviderError(errorDomain, -1, message);
}

// The image addresses one reply may have read, on the main thread, within the limits of a reply: how
// many, how large and how long, and within the request's own deadline.
struct ImageUrlReads
{
    AIProvider::TimeBounds bounds;
    QDeadlineTimer requestDeadline;
    QDeadlineTimer imageTime;
    int count = 0;
    // Made on the first read and kept apart from the service's manager, so that nothing an image
    // server sets (cookies, connections) reaches the requests that carry the key. Owned by the
    // application too, so that a read still waiting at exit goes with it.
    QPointer<QNetworkAccessManager> manager;

    ~ImageUrlReads()
    {
        if (manager)
            manager->deleteLater();
    }
};

QCoro::Task<std::optional<QByteArray>> readImageUrl(std::shared_ptr<ImageUrlReads> reads, QUrl address)
{
    if (Network::Shutdown::isRequested())
        throw NetworkError(QNetworkReply::OperationCanceledError, u"Operation canceled"_s);
    if (++reads->count > Limits::replyImageUrls)
        throw limitError(u"The reply names more than "_s + QString::number(Limits::replyImageUrls)
                         + u" image addresses, the limit for one reply."_s);
    const bool requestEndsFirst = reads->requestDeadline.deadlineNSecs() <= reads->imageTime.deadlineNSecs();
    const QDeadlineTimer until = requestEndsFirst ? reads->requestDeadline : reads->imageTime;
    if (!reads->manager) {
        reads->manager = new QNetworkAccessManager(QCoreApplication::instance());
        reads->manager->setAutoDeleteReplies(false);
    }
    // Redirects are followed to web addresses that are no less safe, never to a local file; the read
    // ends at once when the application quits.
    Network::FetchBounds fetchBounds;
    fetchBounds.maxBytes = Limits::replyImageUrlBytes;
    fetchBounds.transferTimeout = reads->bounds.transferTimeout;
    fetchBounds.deadline = until;
    fetchBounds.redirects = Network::Redirects::noLessSafe;
    fetchBounds.endAtShutdown = true;
    QCoro::Task<Network::FetchResult> reading = Network::get(*reads->manager, QNetworkRequest(address), fetchBounds);
    Network::FetchResult read = co_await std::move(reading);
    switch (read.end) {
    case Network::FetchEnd::answered:
        if (read.error != QNetworkReply::NoError)
            co_return std::nullopt;
        co_return std::move(read.body);
    case Network::FetchEnd::failed:
        co_return std::nullopt;
    case Network::FetchEnd::tooLarge:
        throw limitError(u"An image in the reply is larger than the limit of "_s
                         + Limits::sizeText(Limits::replyImageUrlBytes) + u"."_s);
    case Network::FetchEnd::pastDeadline:
        if (requestEndsFirst)
            throw limitError(u"The request took longer than the limit of "_s
                             + HttpExchange::describeDuration(reads->bounds.requestDeadline) + u"."_s);
        throw limitError(u"Reading the images of the reply took longer than the limit of "_s
                         + HttpExchange::describeDuration(reads->bounds.imageUrlTime) + u"."_s);
    case Network::FetchEnd::shutDown:
        break;
    }
    throw NetworkError(QNetworkReply::OperationCanceledError, u"Operation canceled"_s);
}

// Makes an image for a prompt on the pool: drawing and printing stay off the main thread.
QCoro::Task<std::optional<QByteArray>> makeOnPool(std::function<std::optional<QByteArray>(const QString &)> make,
                                                  QString prompt)
{
    QFuture<Background::Outcome<std::optional<QByteArray>>> made =
        Background::run([make, prompt] { return make(prompt); });
    co_return Background::take(co_await made);
}

GeminiReply::Services replyServices(const GeminiConfig &config, const AIProvider::TimeBounds &bounds,
                                    QDeadlineTimer requestDeadline)
{
    auto reads = std::make_shared<ImageUrlReads>();
    reads->bounds = bounds;
    reads->requestDeadline = requestDeadline;
    reads->imageTime = QDeadlineTimer(bounds.imageUrlTime);
    GeminiReply::Services services;
    services.readImageUrl = [reads](const QUrl &address) { return readImageUrl(reads, address); };
    services.generateRealImage = [hasKey = config.hasStabilityApiKey](const QString &prompt) {
        return makeOnPool([hasKey](const QString &text) { return GeminiProvider::generateRealImage(text, hasKey); },
                          prompt);
    };
    services.createPlaceholderImage = [](const QString &prompt) {
        return makeOnPool(&GeminiProvider::createPlaceholderImage, prompt);
    };
    return services;
}

// A reading refers to the whole reply; it is let go on the pool, not on the main thread.
void releaseOnPool(std::shared_ptr<const GeminiReply::Reading> &reading)
{
    QThreadPool::globalInstance()->start([released = std::move(reading)] {});
}
} // namespace

GeminiProvider::GeminiProvider(GeminiConfig config, QObject *parent)
    : AIProvider(parent)
    , m_config(std::move(config))
{}

GeminiProvider::~GeminiProvider() = default;

QString GeminiProvider::baseUrl()
{
    const QString overridden = TestSeams::geminiBaseUrl();
    return overridden.isEmpty() ? QString::fromLatin1(defaultBaseUrl) : overridden;
}

std::optional<QByteArray> GeminiProvider::generateRealImage(const QString &prompt, bool hasStabilityApiKey)
{
    LinePrinter().print(u"Starting real image generation with prompt: ", prompt.toUtf8());
    if (hasStabilityApiKey)
        Log::print(u"Real image generation not yet implemented, returning nil"_s);
    else
        Log::print(u"No Stability API key found, cannot generate real image"_s);
    return std::nullopt;
}

std::optional<QByteArray> GeminiProvider::createPlaceholderImage(const QString &prompt)
{
    return PlaceholderImage::create(prompt);
}

QCoro::Task<AIResponse> GeminiProvider::generateResponse(std::optional<QString> systemPrompt, QString userPrompt,
                                                         QList<QByteArray> images,
                                                         std::optional<QList<QByteArray>> videos)
{
    setIsProcessing(true);
    // A provider replaced by new settings finishes the request it has started.
    const std::shared_ptr<AIProvider> keepAlive = weak_from_this().lock();
    const QPointer<GeminiProvider> self(this);
    const auto clearBusy = qScopeGuard([self] {
        if (self)
            self->setIsProcessing(false);
    });
    const GeminiConfig config = m_config;
    const TimeBounds bounds = timeBounds();
    const QDeadlineTimer deadline(bounds.requestDeadline);

    const QString prompt = GeminiRequest::mergedPrompt(systemPrompt, userPrompt);
    if (config.apiKey.isEmpty())
        throw ProviderError(errorDomain, -1, u"API key is missing."_s);
    QList<QByteArray> videoList = videos.value_or(QList<QByteArray>());
    const GeminiRequest::Form form = GeminiRequest::chooseForm(prompt, userPrompt, !images.isEmpty());

    const QUrl url(GeminiRequest::urlText(baseUrl(), config.modelName, config.apiKey), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        throw ProviderError(errorDomain, -1, u"Invalid URL."_s);

    const bool imageForm = form != GeminiRequest::Form::Plain;
    if (imageForm)
        Log::print(u"📸 IMAGE GENERATION/EDIT DETECTED - Using Gemini's image generation capabilities"_s);
    QByteArray body;
    if (images.isEmpty() && videoList.isEmpty() && prompt.size() < largeText) {
        body = GeminiRequest::buildBody(form, prompt, images, videoList);
        if (imageForm)
            LinePrinter().print(u"🖼️ Using image generation request: ", body);
    } else {
        // Encoding media and printing a body of that size are kept off the main thread.
        QFuture<Background::Outcome<QByteArray>> built = Background::run([form, prompt, images, videoList, imageForm] {
            QByteArray json = GeminiRequest::buildBody(form, prompt, images, videoList);
            if (imageForm)
                LinePrinter().print(u"🖼️ Using image generation request: ", json);
            return json;
        });
        Background::Outcome<QByteArray> outcome = co_await built;
        body = Background::take(std::move(outcome));
    }
    images.clear();
    videoList.clear();
    videos.reset();

    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    HttpExchange::Bounds exchangeBounds;
    exchangeBounds.domain = errorDomain;
    exchangeBounds.queryKey = config.apiKey;
    exchangeBounds.transferTimeout = bounds.transferTimeout;
    exchangeBounds.deadline = deadline;
    exchangeBounds.deadlineLength = bounds.requestDeadline;
    exchangeBounds.maxBodyBytes = Limits::replyBytes;
    QCoro::Task<HttpExchange::Result> exchange = HttpExchange::post(request, std::move(body), exchangeBounds);
    HttpExchange::Result result = co_await std::move(exchange);

    GeminiReply::Services services = replyServices(config, bounds, deadline);
    // Reading the JSON and decoding its images is the heavy part: the pool does it, and the main
    // thread then goes through what it found, awaiting each image address and image to make.
    QFuture<Background::Outcome<std::shared_ptr<const GeminiReply::Reading>>> parsing =
        Background::run([status = result.status, reply = std::move(result.body)] {
            return std::make_shared<const GeminiReply::Reading>(GeminiReply::parse(status, reply));
        });
    std::shared_ptr<const GeminiReply::Reading> reading = Background::take(co_await parsing);
    const auto release = qScopeGuard([&reading] { releaseOnPool(reading); });
    QCoro::Task<AIResponse> resolving = GeminiReply::resolve(reading, std::move(services));
    co_return co_await std::move(resolving);
}
