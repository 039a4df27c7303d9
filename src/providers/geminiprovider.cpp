#include "geminiprovider.h"

#include "background.h"
#include "geminireply.h"
#include "geminirequest.h"
#include "httpexchange.h"
#include "lineprinter.h"
#include "placeholderimage.h"
#include "platform/limits.h"
#include "platform/log.h"
#include "platform/network.h"
#include "providererror.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {
const QString kDomain = u"GeminiAPI"_s;

ProviderError limitError(const QString &message)
{
    return ProviderError(kDomain, -1, message);
}

// Reads the image addresses of one reply on the reading thread, within the limits of a reply: how
// many, how large and how long, and within the request's own deadline.
GeminiReply::Hooks::ImageReader imageUrlReader(const AIProvider::TimeBounds &bounds, QDeadlineTimer requestDeadline)
{
    struct Reads
    {
        int count = 0;
        QDeadlineTimer imageTime;
    };
    auto reads = std::make_shared<Reads>();
    reads->imageTime = QDeadlineTimer(bounds.imageUrlTime);
    return [reads, bounds, requestDeadline](const QUrl &address) -> std::optional<QByteArray> {
        if (Network::Shutdown::isRequested())
            throw NetworkError(QNetworkReply::OperationCanceledError, u"Operation canceled"_s);
        if (++reads->count > Limits::kReplyImageUrls)
            throw limitError(u"The reply names more than "_s + QString::number(Limits::kReplyImageUrls)
                             + u" image addresses, the limit for one reply."_s);
        const bool requestEndsFirst = requestDeadline.deadlineNSecs() <= reads->imageTime.deadlineNSecs();
        const QDeadlineTimer until = requestEndsFirst ? requestDeadline : reads->imageTime;
        HttpExchange::ReadResult read =
            HttpExchange::readOnThisThread(address, Limits::kReplyImageUrlBytes, until, bounds.transferTimeout);
        switch (read.end) {
        case HttpExchange::ReadEnd::done:
            return std::move(read.bytes);
        case HttpExchange::ReadEnd::failed:
            return std::nullopt;
        case HttpExchange::ReadEnd::tooLarge:
            throw limitError(u"An image in the reply is larger than the limit of "_s
                             + HttpExchange::describeSize(Limits::kReplyImageUrlBytes) + u"."_s);
        case HttpExchange::ReadEnd::pastDeadline:
            if (requestEndsFirst)
                throw limitError(u"The request took longer than the limit of "_s
                                 + HttpExchange::describeDuration(bounds.requestDeadline) + u"."_s);
            throw limitError(u"Reading the images of the reply took longer than the limit of "_s
                             + HttpExchange::describeDuration(bounds.imageUrlTime) + u"."_s);
        case HttpExchange::ReadEnd::shutDown:
            break;
        }
        throw NetworkError(QNetworkReply::OperationCanceledError, u"Operation canceled"_s);
    };
}
} // namespace

GeminiProvider::GeminiProvider(GeminiConfig config, QObject *parent)
    : AIProvider(parent)
    , m_config(std::move(config))
{
}

GeminiProvider::~GeminiProvider() = default;

QString GeminiProvider::baseUrl()
{
    const QString overridden = qEnvironmentVariable("QUILLWRIGHT_GEMINI_BASE_URL");
    return overridden.isEmpty() ? QString::fromLatin1(kDefaultBaseUrl) : overridden;
}

std::optional<QByteArray> GeminiProvider::generateRealImage(const QString &prompt)
{
    LinePrinter().print(u"Starting real image generation with prompt: ", prompt.toUtf8());
    // The key is only tested for presence; it is never used or printed.
    const QSettings settings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                 + u"/Quillwright/Quillwright.conf"_s,
                             QSettings::IniFormat);
    if (!settings.value(u"stability_api_key"_s).toString().isEmpty())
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
    // Built here, on the main thread, so that the readers of image addresses can hear the quit.
    Network::Shutdown::instance();

    const QString prompt = GeminiRequest::mergedPrompt(systemPrompt, userPrompt);
    if (config.apiKey.isEmpty())
        throw ProviderError(kDomain, -1, u"API key is missing."_s);
    QList<QByteArray> videoList = videos.value_or(QList<QByteArray>());
    const GeminiRequest::Form form = GeminiRequest::chooseForm(prompt, userPrompt, !images.isEmpty());

    const QUrl url(GeminiRequest::urlText(baseUrl(), config.modelName, config.apiKey), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        throw ProviderError(kDomain, -1, u"Invalid URL."_s);

    const bool imageForm = form != GeminiRequest::Form::Plain;
    if (imageForm)
        Log::print(u"📸 IMAGE GENERATION/EDIT DETECTED - Using Gemini's image generation capabilities"_s);
    QByteArray body;
    if (images.isEmpty() && videoList.isEmpty() && prompt.size() < kLargeText) {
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
    exchangeBounds.domain = kDomain;
    exchangeBounds.queryKey = config.apiKey;
    exchangeBounds.transferTimeout = bounds.transferTimeout;
    exchangeBounds.deadline = deadline;
    exchangeBounds.deadlineLength = bounds.requestDeadline;
    exchangeBounds.maxBodyBytes = Limits::kReplyBytes;
    QCoro::Task<HttpExchange::Result> exchange = HttpExchange::post(request, std::move(body), exchangeBounds);
    HttpExchange::Result result = co_await std::move(exchange);

    GeminiReply::Hooks hooks;
    hooks.readImageUrl = imageUrlReader(bounds, deadline);
    hooks.generateRealImage = &GeminiProvider::generateRealImage;
    hooks.createPlaceholderImage = &GeminiProvider::createPlaceholderImage;
    QFuture<Background::Outcome<AIResponse>> reading = Background::run(
        [status = result.status, reply = std::move(result.body), hooks] { return GeminiReply::read(status, reply, hooks); });
    Background::Outcome<AIResponse> outcome = co_await reading;
    co_return Background::take(std::move(outcome));
}
