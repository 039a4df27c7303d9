#include "appstate.h"

#include "accessibilityhelper.h"
#include "appsettings.h"
#include "pasteboardreaders.h"
#include "pdfhandler.h"
#include "foundation/htmltext.h"
#include "foundation/limits.h"
#include "foundation/log.h"
#include "foundation/network.h"
#include "desktop/pasteboard.h"
#include "desktop/platform.h"
#include "providers/geminiprovider.h"
#include "providers/openaiprovider.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace {

// The web address in a clipboard text: it must parse as a URL with the scheme http or https,
// compared in any letter case, or exactly when `exactScheme`.
std::optional<QUrl> webAddress(const QString &text, bool exactScheme)
{
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    // QUrl lower-cases the scheme; the exact comparison looks at the text as written.
    const QString scheme = exactScheme ? text.left(text.indexOf(u':')) : url.scheme();
    if (scheme != u"http"_s && scheme != u"https"_s)
        return std::nullopt;
    return url;
}

// Suspends until the simulated copy or paste that runs ends. Resumed from the event loop, not from
// inside the helper's signal, so the finished operation unwinds first.
struct HelperIdle
{
    AccessibilityHelper *helper;

    bool await_ready() const { return !helper->isBusy(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        const auto once = Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection);
        QObject::connect(
            helper, &AccessibilityHelper::busyChanged, helper, [waiting](bool) { waiting.resume(); }, once);
    }
    void await_resume() const {}
};

struct LaterDeleter
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

AppState &AppState::shared()
{
    static AppState *instance = new AppState(AppSettings::shared(), Platform::shared(), QCoreApplication::instance());
    return *instance;
}

AppState::AppState(AppSettings &settings, QObject *parent)
    : AppState(settings, Platform::shared(), parent)
{
}

AppState::AppState(AppSettings &settings, Platform &platform, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_platform(platform)
    , m_accessibilityHelper(new AccessibilityHelper(platform, this))
{
    m_currentProvider = settings.currentProvider();
    m_geminiProvider = std::make_shared<GeminiProvider>(
        GeminiConfig{settings.geminiApiKey(), GeminiModels::rawValue(settings.geminiModel())});
    m_openAIProvider = std::make_shared<OpenAIProvider>(
        OpenAIConfig{settings.openAIApiKey(), settings.openAIBaseURL(), settings.openAIOrganization(),
                     settings.openAIProject(), settings.openAIModel()});
    if (settings.openAIApiKey().isEmpty() && settings.geminiApiKey().isEmpty())
        Log::print(u"Warning: No API keys configured."_s);
}

AppState::~AppState() = default;

std::shared_ptr<AIProvider> AppState::activeProvider() const
{
    if (m_currentProvider == u"openai"_s)
        return m_openAIProvider;
    return m_geminiProvider;
}

void AppState::setProvider(const QString &provider)
{
    m_currentProvider = provider;
    Q_EMIT currentProviderChanged();
    m_settings.setCurrentProvider(provider);
    Q_EMIT objectChanged();
}

void AppState::updateGeminiConfig(const QString &apiKey, GeminiModel model)
{
    AppSettings &settings = m_settings;
    settings.setGeminiApiKey(apiKey);
    settings.setGeminiModel(model);
    m_geminiProvider = std::make_shared<GeminiProvider>(GeminiConfig{apiKey, GeminiModels::rawValue(model)});
    Q_EMIT geminiProviderChanged();
}

void AppState::updateOpenAIConfig(const QString &apiKey, const QString &baseURL,
                                  const std::optional<QString> &organization, const std::optional<QString> &project,
                                  const QString &model)
{
    AppSettings &settings = m_settings;
    settings.setOpenAIApiKey(apiKey);
    settings.setOpenAIBaseURL(baseURL);
    settings.setOpenAIOrganization(organization);
    settings.setOpenAIProject(project);
    settings.setOpenAIModel(model);
    m_openAIProvider = std::make_shared<OpenAIProvider>(OpenAIConfig{apiKey, baseURL, organization, project, model});
    Q_EMIT openAIProviderChanged();
}

void AppState::setSelectedText(const QString &text)
{
    m_selectedText = text;
    ++m_contextGeneration;
    Q_EMIT selectedTextChanged();
}

void AppState::setSelectedImages(const QList<QByteArray> &images)
{
    m_selectedImages = images;
    ++m_contextGeneration;
    Q_EMIT selectedImagesChanged();
}

void AppState::setSelectedVideos(const QList<QByteArray> &videos)
{
    m_selectedVideos = videos;
    ++m_contextGeneration;
    Q_EMIT selectedVideosChanged();
}

void AppState::setLastClipboardType(ClipboardContentType type)
{
    m_lastClipboardType = type;
    ++m_contextGeneration;
    Q_EMIT lastClipboardTypeChanged();
}

void AppState::setIsProcessing(bool processing)
{
    m_isProcessing = processing;
    Q_EMIT isProcessingChanged();
}

void AppState::setPreviousApplication(const std::optional<RunningApplication> &application)
{
    m_previousApplication = application;
    Q_EMIT previousApplicationChanged();
}

void AppState::setContext(ClipboardContentType type, const QString &text, const QList<QByteArray> &images,
                          const QList<QByteArray> &videos)
{
    setSelectedText(text);
    setSelectedImages(images);
    setSelectedVideos(videos);
    setLastClipboardType(type);
}

QString AppState::extractText(const QByteArray &html)
{
    if (std::optional<QString> text = HtmlText::toPlainText(html))
        return *text;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString source = decoder.decode(html);
    return decoder.hasError() ? QString() : source;
}

QCoro::Task<bool> AppState::waitForClipboardAtRest()
{
    QPointer<AppState> self(this);
    while (self && m_accessibilityHelper->isBusy())
        co_await HelperIdle{m_accessibilityHelper};
    co_return !self.isNull();
}

AppState::CapturedMedia AppState::readMedia(const PasteboardContent &content)
{
    if (std::optional<QByteArray> pdf = PasteboardReaders::readPDFData(content))
        return {ClipboardContentType::pdf, PDFHandler::extractText(*pdf), {}};
    if (std::optional<QByteArray> video = PasteboardReaders::readVideoData(content))
        return {ClipboardContentType::video, QString(), std::move(*video)};
    if (std::optional<QByteArray> image = PasteboardReaders::readImageData(content))
        return {ClipboardContentType::image, QString(), std::move(*image)};
    return {};
}

QCoro::Task<bool> AppState::captureMedia(PasteboardContent content)
{
    QPointer<AppState> self(this);
    const quint64 started = m_contextGeneration;
    // Files named on the clipboard are read, and PDF text extracted, off the UI thread.
    const CapturedMedia media = co_await QtConcurrent::run(&AppState::readMedia, std::move(content));
    if (media.type == ClipboardContentType::none)
        co_return false;
    // A newer capture or a clearing while the media was read wins.
    if (!self || m_contextGeneration != started)
        co_return true;
    switch (media.type) {
    case ClipboardContentType::pdf:
        setContext(ClipboardContentType::pdf, media.text, {}, {});
        break;
    case ClipboardContentType::video:
        setContext(ClipboardContentType::video, QString(), {}, {media.bytes});
        break;
    default:
        setContext(ClipboardContentType::image, QString(), {media.bytes}, {});
        break;
    }
    co_return true;
}

QCoro::Task<QString> AppState::clipboardText()
{
    const PasteboardRead read = co_await m_platform.pasteboard().readText();
    if (read.status == PasteboardReadStatus::tooLarge) {
        Log::print(u"Error: The clipboard text is larger than the "_s + Limits::sizeText(Limits::kCapturedTextBytes)
                   + u" limit for captured text; it is not used."_s);
        co_return QString();
    }
    if (!read.isComplete())
        Log::print(u"Clipboard text not read: "_s + read.problem() + u"."_s);
    co_return read.content.text().value_or(QString());
}

QCoro::Task<> AppState::captureSelectionContext()
{
    QPointer<AppState> self(this);
    if (!co_await waitForClipboardAtRest())
        co_return;
    const quint64 started = m_contextGeneration;
    Pasteboard &pasteboard = m_platform.pasteboard();

    // One read of the whole clipboard serves the media readers and the copy's save.
    const PasteboardRead clipboard = co_await pasteboard.save();
    if (!self)
        co_return;
    if (clipboard.isComplete()) {
        const bool media = co_await captureMedia(clipboard.content);
        if (media || !self)
            co_return;
    }

    const std::optional<QString> copied = co_await m_accessibilityHelper->copySelectedText(clipboard);
    if (!self || m_contextGeneration != started)
        co_return;
    if (copied) {
        setContext(ClipboardContentType::text, *copied, {}, {});
        co_return;
    }

    // Read after the copy, which has put the earlier clipboard content back. An owner that did
    // not answer the first read is not asked again.
    QString text;
    if (clipboard.status != PasteboardReadStatus::timedOut)
        text = co_await clipboardText();
    if (!self || m_contextGeneration != started)
        co_return;
    if (const std::optional<QUrl> url = webAddress(text, false)) {
        setContext(ClipboardContentType::url, text, {}, {});
        fetchPage(*url, FetchKind::capture, m_contextGeneration);
        co_return;
    }
    if (!text.isEmpty())
        setContext(ClipboardContentType::text, text, {}, {});
    else
        setContext(ClipboardContentType::none, QString(), {}, {});
}

QCoro::Task<> AppState::refreshFromClipboard()
{
    QPointer<AppState> self(this);
    if (!co_await waitForClipboardAtRest())
        co_return;
    const quint64 started = m_contextGeneration;
    const PasteboardRead clipboard = co_await m_platform.pasteboard().save();
    if (!self || m_contextGeneration != started)
        co_return;
    // A clipboard too large to read whole still has its text looked at, within that text's limit.
    QString text;
    if (clipboard.isComplete())
        text = clipboard.content.text().value_or(QString());
    else
        text = co_await clipboardText();
    if (!self || m_contextGeneration != started)
        co_return;

    if (const std::optional<QUrl> url = webAddress(text, false)) {
        // The earlier context stays until the page arrives.
        setLastClipboardType(ClipboardContentType::url);
        fetchPage(*url, FetchKind::refresh, m_contextGeneration);
        co_return;
    }
    if (clipboard.isComplete()) {
        const bool media = co_await captureMedia(clipboard.content);
        if (media || !self)
            co_return;
    }
    if (text.toUtf8().size() > Limits::kCapturedTextBytes) {
        Log::print(u"Error: The clipboard text is larger than the "_s + Limits::sizeText(Limits::kCapturedTextBytes)
                   + u" limit for captured text; it is not used."_s);
        setContext(ClipboardContentType::none, QString(), {}, {});
    } else if (!text.isEmpty()) {
        setContext(ClipboardContentType::text, text, {}, {});
    } else {
        setContext(ClipboardContentType::none, QString(), {}, {});
    }
}

QCoro::Task<> AppState::processURLFromClipboard()
{
    if (!co_await waitForClipboardAtRest())
        co_return;
    QPointer<AppState> self(this);
    const QString text = co_await clipboardText();
    if (!self)
        co_return;
    const std::optional<QUrl> url = webAddress(text, true);
    if (!url) {
        Log::print(u"No valid URL found in clipboard"_s);
        co_return;
    }
    setIsProcessing(true);
    co_await fetchPage(*url, FetchKind::processing, m_contextGeneration);
}

QCoro::Task<> AppState::pasteText(QString text)
{
    co_await m_accessibilityHelper->pasteText(std::move(text), m_previousApplication);
}

QCoro::Task<> AppState::fetchPage(QUrl url, FetchKind kind, quint64 generation)
{
    QPointer<AppState> self(this);
    QNetworkRequest request(url);
    request.setTransferTimeout(pageFetchTimeoutMs);
    std::unique_ptr<QNetworkReply, LaterDeleter> reply(Network::manager().get(request));
    // A page larger than the limit is not read on: its announced length or the bytes that arrived
    // end the fetch.
    bool tooLarge = false;
    QNetworkReply *raw = reply.get();
    const auto checkSize = [raw, &tooLarge] {
        const QVariant announced = raw->header(QNetworkRequest::ContentLengthHeader);
        if (!tooLarge && (announced.toLongLong() > Limits::kPageBytes || raw->bytesAvailable() > Limits::kPageBytes)) {
            tooLarge = true;
            raw->abort();
        }
    };
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, checkSize);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, checkSize);
    co_await reply.get();
    if (!self)
        co_return;
    if (tooLarge) {
        const QString message = u"The page is larger than the "_s + Limits::sizeText(Limits::kPageBytes)
                                + u" limit for a captured page."_s;
        if (kind == FetchKind::processing) {
            setIsProcessing(false);
            Log::print(u"Error processing URL: "_s + message);
        } else {
            Log::print(u"Error fetching URL: "_s + message);
        }
        Q_EMIT pageFetchFinished(url);
        co_return;
    }

    // Whatever status the server answered with, its page is the context; only a failed connection
    // is an error.
    if (Network::isTransportFailure(*reply)) {
        if (kind == FetchKind::processing) {
            setIsProcessing(false);
            Log::print(u"Error processing URL: "_s + reply->errorString());
        } else {
            Log::print(u"Error fetching URL: "_s + reply->errorString());
        }
        Q_EMIT pageFetchFinished(url);
        co_return;
    }

    // The status is not examined: an error page's text becomes the context.
    const QByteArray body = reply->readAll();
    const QString text = co_await QtConcurrent::run(&AppState::extractText, body);
    if (!self)
        co_return;
    const bool current = m_contextGeneration == generation;
    switch (kind) {
    case FetchKind::capture:
        if (current)
            setSelectedText(text);
        break;
    case FetchKind::refresh:
        if (current) {
            setSelectedText(text);
            setSelectedImages({});
            setSelectedVideos({});
        }
        break;
    case FetchKind::processing:
        if (current)
            setSelectedText(text);
        setIsProcessing(false);
        break;
    }
    Q_EMIT pageFetchFinished(url);
}
