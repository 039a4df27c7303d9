#include "appstate.h"

#include "accessibilityhelper.h"
#include "appsettings.h"
#include "pasteboardreaders.h"
#include "pdfhandler.h"
#include "platform/htmltext.h"
#include "platform/log.h"
#include "platform/network.h"
#include "platform/pasteboard.h"
#include "platform/platform.h"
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

QCoro::Task<bool> AppState::captureMedia()
{
    QPointer<AppState> self(this);
    const quint64 started = m_contextGeneration;
    Pasteboard &pasteboard = m_platform.pasteboard();
    if (std::optional<QByteArray> pdf = PasteboardReaders::readPDFData(pasteboard)) {
        const QString text = co_await QtConcurrent::run(&PDFHandler::extractText, *pdf);
        // A newer capture or a clearing while the document was read wins.
        if (self && m_contextGeneration == started)
            setContext(ClipboardContentType::pdf, text, {}, {});
        co_return true;
    }
    if (std::optional<QByteArray> video = PasteboardReaders::readVideoData(pasteboard)) {
        setContext(ClipboardContentType::video, QString(), {}, {*video});
        co_return true;
    }
    if (std::optional<QByteArray> image = PasteboardReaders::readImageData(pasteboard)) {
        setContext(ClipboardContentType::image, QString(), {*image}, {});
        co_return true;
    }
    co_return false;
}

QCoro::Task<> AppState::captureSelectionContext()
{
    QPointer<AppState> self(this);
    if (!co_await waitForClipboardAtRest())
        co_return;
    const quint64 started = m_contextGeneration;
    Pasteboard &pasteboard = m_platform.pasteboard();

    if (co_await captureMedia() || !self)
        co_return;

    const std::optional<QString> copied = co_await m_accessibilityHelper->copySelectedText();
    if (!self || m_contextGeneration != started)
        co_return;
    if (copied) {
        setContext(ClipboardContentType::text, *copied, {}, {});
        co_return;
    }

    // Read after the copy, which has put the earlier clipboard content back.
    const QString text = pasteboard.text().value_or(QString());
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
    Pasteboard &pasteboard = m_platform.pasteboard();
    const QString text = pasteboard.text().value_or(QString());

    if (const std::optional<QUrl> url = webAddress(text, false)) {
        // The earlier context stays until the page arrives.
        setLastClipboardType(ClipboardContentType::url);
        fetchPage(*url, FetchKind::refresh, m_contextGeneration);
        co_return;
    }
    if (co_await captureMedia() || !self)
        co_return;
    if (!text.isEmpty())
        setContext(ClipboardContentType::text, text, {}, {});
    else
        setContext(ClipboardContentType::none, QString(), {}, {});
}

QCoro::Task<> AppState::processURLFromClipboard()
{
    if (!co_await waitForClipboardAtRest())
        co_return;
    const std::optional<QString> text = m_platform.pasteboard().text();
    const std::optional<QUrl> url = text ? webAddress(*text, true) : std::nullopt;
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
    co_await reply.get();
    if (!self)
        co_return;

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
