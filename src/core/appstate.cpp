/*
 * Builds one Gemini and one OpenAI provider from the settings at creation. Each update rebuilds
 * its provider whole, after first writing the new values through AppSettings. The context setters
 * each change one field of the held Context and raise the generation counter, except
 * setCaptureNotice; setContext replaces every field and raises the counter once.
 */
#include "appstate.h"

#include "appsettings.h"
#include "foundation/log.h"
#include "providers/geminiprovider.h"
#include "providers/openaiprovider.h"

using namespace Qt::StringLiterals;

AppState::AppState(AppSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    m_currentProvider = settings.currentProvider();
    m_geminiProvider = std::make_shared<GeminiProvider>(GeminiConfig{
        settings.geminiApiKey(), GeminiModels::rawValue(settings.geminiModel()), settings.hasStabilityApiKey()});
    m_openAIProvider = std::make_shared<OpenAIProvider>(OpenAIConfig{settings.openAIApiKey(), settings.openAIBaseURL(),
                                                                     settings.openAIOrganization(),
                                                                     settings.openAIProject(), settings.openAIModel()});
    // Only a warning: the state is built either way, and the providers hold the empty keys.
    if (settings.openAIApiKey().isEmpty() && settings.geminiApiKey().isEmpty())
        Log::print(u"Warning: No API keys configured."_s);
}

AppState::~AppState() = default;

// Any value other than "openai", an empty or unknown one included, selects Gemini.
std::shared_ptr<AIProvider> AppState::activeProvider() const
{
    if (m_currentProvider == u"openai"_s)
        return m_openAIProvider;
    return m_geminiProvider;
}

// The field's signal comes before the write to the settings, and objectChanged comes after both.
void AppState::setProvider(const QString &provider)
{
    m_currentProvider = provider;
    Q_EMIT currentProviderChanged();
    m_settings.setCurrentProvider(provider);
    Q_EMIT objectChanged();
}

// The provider is replaced by a new object rather than changed, so anyone still holding the old
// shared pointer keeps the old configuration. The Stability flag comes from the settings, which
// read it only at creation.
void AppState::updateGeminiConfig(const QString &apiKey, GeminiModel model)
{
    AppSettings &settings = m_settings;
    settings.setGeminiApiKey(apiKey);
    settings.setGeminiModel(model);
    m_geminiProvider = std::make_shared<GeminiProvider>(
        GeminiConfig{apiKey, GeminiModels::rawValue(model), settings.hasStabilityApiKey()});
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

// The generation is raised once, before any signal, so handlers already see the new number.
void AppState::setContext(Context context)
{
    m_context = std::move(context);
    ++m_contextGeneration;
    Q_EMIT captureNoticeChanged();
    Q_EMIT selectedTextChanged();
    Q_EMIT selectedImagesChanged();
    Q_EMIT selectedVideosChanged();
    Q_EMIT lastClipboardTypeChanged();
}

// The previous application is cleared first, so its signal precedes the signals of the context
// fields.
void AppState::clearContext()
{
    setPreviousApplication(std::nullopt);
    setContext(Context());
}

void AppState::setSelectedText(const QString &text)
{
    m_context.text = text;
    ++m_contextGeneration;
    Q_EMIT selectedTextChanged();
}

void AppState::setSelectedImages(const QList<QByteArray> &images)
{
    m_context.images = images;
    ++m_contextGeneration;
    Q_EMIT selectedImagesChanged();
}

void AppState::setSelectedVideos(const QList<QByteArray> &videos)
{
    m_context.videos = videos;
    ++m_contextGeneration;
    Q_EMIT selectedVideosChanged();
}

void AppState::setLastClipboardType(ClipboardContentType type)
{
    m_context.type = type;
    ++m_contextGeneration;
    Q_EMIT lastClipboardTypeChanged();
}

void AppState::setCaptureNotice(const QString &notice)
{
    m_context.notice = notice;
    Q_EMIT captureNoticeChanged();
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

QString clipboardContentTypeName(ClipboardContentType type)
{
    switch (type) {
    case ClipboardContentType::url:
        return u"url"_s;
    case ClipboardContentType::pdf:
        return u"pdf"_s;
    case ClipboardContentType::video:
        return u"video"_s;
    case ClipboardContentType::image:
        return u"image"_s;
    case ClipboardContentType::text:
        return u"text"_s;
    case ClipboardContentType::none:
        return u"none"_s;
    }
    // Reached only for a value outside the enumerators.
    return QString();
}
