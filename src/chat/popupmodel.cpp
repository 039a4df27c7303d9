#include "popupmodel.h"

#include "popupexport.h"
#include "popupplatform.h"

#include "core/appstate.h"
#include "platform/apperror.h"
#include "platform/log.h"
#include "providers/aiprovider.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {
QString nameOrUnknown(const RunningApplication &application)
{
    return application.localizedName.isEmpty() ? u"Unknown"_s : application.localizedName;
}
} // namespace

QString describeException(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppError &appError) {
        return appError.localizedDescription();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return u"Unknown error"_s;
    }
}

PopupModel::PopupModel(AppState &appState, PopupPlatform &platform, ProviderSource providerSource, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_platform(platform)
    , m_providerSource(std::move(providerSource))
{
}

PopupModel::~PopupModel() = default;

std::shared_ptr<AIProvider> PopupModel::activeProvider() const
{
    return m_providerSource ? m_providerSource() : m_appState.activeProvider();
}

void PopupModel::setUserInput(const QString &text)
{
    m_userInput = text;
    Q_EMIT userInputChanged();
}

void PopupModel::setSelectedMode(InteractionMode mode)
{
    m_selectedMode = mode;
    Q_EMIT selectedModeChanged();
}

void PopupModel::setIsProcessing(bool processing)
{
    m_isProcessing = processing;
    Q_EMIT isProcessingChanged();
}

void PopupModel::setLastGeneratedImage(const std::optional<QByteArray> &image)
{
    m_lastGeneratedImage = image;
    Q_EMIT lastGeneratedImageChanged();
}

void PopupModel::setTarget(const RunningApplication &application)
{
    m_targetApplication = application;
    Q_EMIT targetApplicationChanged();
    m_appState.setPreviousApplication(application);
}

void PopupModel::appendEntry(const QString &message, const QList<QByteArray> &images)
{
    m_chatMessages.append(PopupChatEntry{QUuid::createUuid(), message, images});
    Q_EMIT chatMessagesChanged();
}

void PopupModel::setupTargetTracking()
{
    const std::optional<RunningApplication> front = m_platform.frontmostApplication();
    if (front && !m_platform.isOwnApplication(*front)) {
        setTarget(*front);
        Log::print(u"Initial target application: "_s + nameOrUnknown(*front));
    }
    // One registration per shown view, however often it comes on screen.
    disconnect(m_activationConnection);
    m_activationConnection = connect(&m_platform, &PopupPlatform::applicationActivated, this,
                                     [this](const RunningApplication &application) {
                                         handleApplicationActivation(application);
                                     });
    addAttachmentNotice();
}

void PopupModel::stopTargetTracking()
{
    disconnect(m_activationConnection);
    m_activationConnection = {};
}

void PopupModel::handleApplicationActivation(const std::optional<RunningApplication> &application)
{
    if (!application || m_platform.isOwnApplication(*application))
        return;
    setTarget(*application);
    Log::print(u"Updated target application: "_s + nameOrUnknown(*application));
}

void PopupModel::addAttachmentNotice()
{
    if (const std::optional<QString> notice = PopupTexts::attachmentNotice(m_appState.lastClipboardType()))
        appendEntry(*notice);
}

void PopupModel::sendMessage()
{
    if (m_selectedMode == InteractionMode::rewrite)
        rewriteSelectedText();
    else
        sendChatMessage();
}

bool PopupModel::isImageEditRequest(const QString &text) const
{
    const QString lowered = text.toLower();
    for (const QString &phrase : PopupTexts::imageEditKeywords()) {
        if (lowered.contains(phrase))
            return m_lastGeneratedImage.has_value();
    }
    return false;
}

QList<QByteArray> PopupModel::imagesForRequest(bool isEdit, const QString &detectedLine) const
{
    QList<QByteArray> images = m_appState.selectedImages();
    if (isEdit && m_lastGeneratedImage && !images.contains(*m_lastGeneratedImage)) {
        Log::print(detectedLine);
        images.append(*m_lastGeneratedImage);
    }
    return images;
}

void PopupModel::sendChatMessage()
{
    // Blanks alone are a message; only an empty field sends nothing.
    if (m_userInput.isEmpty())
        return;
    const QString text = m_userInput;
    setUserInput(QString());
    appendEntry(PopupTexts::userPrefix + text);

    const bool isEdit = isImageEditRequest(text);
    const QList<QByteArray> images =
        imagesForRequest(isEdit, u"Image edit request detected - including last generated image"_s);
    std::optional<QString> systemPrompt;
    QString prompt;
    if (isEdit && m_lastGeneratedImage) {
        prompt = PopupTexts::imageEditPrompt(text);
        systemPrompt = PopupTexts::imageEditSystemInstruction();
    } else {
        prompt = m_appState.selectedText() + PopupTexts::userSaysSeparator + text;
    }
    setIsProcessing(true);
    performChatRequest(systemPrompt, prompt, images, isEdit);
}

QCoro::Task<void> PopupModel::performChatRequest(std::optional<QString> systemPrompt, QString prompt,
                                                 QList<QByteArray> images, bool isEdit)
{
    QPointer<PopupModel> self(this);
    const ProviderOutcome outcome = co_await askProvider(std::move(systemPrompt), std::move(prompt), std::move(images));
    if (!self)
        co_return;
    if (outcome.error)
        handleChatError(*outcome.error);
    else
        handleChatResponse(outcome.response, isEdit);
}

QCoro::Task<PopupModel::ProviderOutcome> PopupModel::askProvider(std::optional<QString> systemPrompt, QString prompt,
                                                                 QList<QByteArray> images)
{
    const std::shared_ptr<AIProvider> provider = activeProvider();
    const QList<QByteArray> videos = m_appState.selectedVideos();
    ProviderOutcome outcome;
    try {
        outcome.response = co_await provider->generateResponse(systemPrompt, prompt, images, videos);
    } catch (...) {
        outcome.error = describeException(std::current_exception());
    }
    co_return outcome;
}

void PopupModel::handleChatResponse(const AIResponse &response, bool isEdit)
{
    if (!response.images.isEmpty()) {
        setLastGeneratedImage(response.images.last());
        QMetaObject::invokeMethod(
            this, [this, text = response.text, images = response.images] { openImageResponseWindow(text, images); },
            Qt::QueuedConnection);
    } else if (isEdit && m_lastGeneratedImage) {
        QMetaObject::invokeMethod(this, [this] { reportMissingEditedImage(); }, Qt::QueuedConnection);
    } else {
        appendEntry(PopupTexts::assistantPrefix + response.text);
    }
    setIsProcessing(false);
}

void PopupModel::handleChatError(const QString &description)
{
    appendEntry(PopupTexts::errorPrefix + description);
    setIsProcessing(false);
}

void PopupModel::openImageResponseWindow(const QString &text, const QList<QByteArray> &images)
{
    Log::print(u"Creating response window with "_s + QString::number(images.size()) + u" images"_s);
    m_platform.openResponseWindow(u"AI Response with Images"_s, text, m_appState.selectedText(), images);
    appendEntry(PopupTexts::assistantPrefix + text, images);
}

void PopupModel::reportMissingEditedImage()
{
    Log::print(u"Image edit request acknowledged but no modified image was returned"_s);
    appendEntry(PopupTexts::imageEditApologyMessage());
}

void PopupModel::prepareImageModification()
{
    setUserInput(u"Create a new version of this image but with: "_s);
}

bool PopupModel::showsImageEditTip(const PopupChatEntry &entry) const
{
    if (!m_lastGeneratedImage || m_chatMessages.isEmpty() || m_chatMessages.last().id != entry.id)
        return false;
    return entry.images.contains(*m_lastGeneratedImage);
}

void PopupModel::startNewChat()
{
    m_chatMessages.clear();
    Q_EMIT chatMessagesChanged();
    setUserInput(QString());
    setLastGeneratedImage(std::nullopt);
    m_appState.setSelectedText(QString());
    m_appState.setSelectedImages({});
    m_appState.setSelectedVideos({});
    m_appState.setLastClipboardType(ClipboardContentType::none);
    refreshContext();
}

QCoro::Task<void> PopupModel::refreshContext()
{
    QPointer<PopupModel> self(this);
    co_await m_platform.refreshFromClipboard();
    if (self)
        addAttachmentNotice();
}

void PopupModel::clearClipboard()
{
    m_appState.setSelectedText(QString());
    m_appState.setSelectedImages({});
    m_appState.setSelectedVideos({});
    m_appState.setLastClipboardType(ClipboardContentType::none);
    appendEntry(u"System: Clipboard content has been cleared."_s);
    setLastGeneratedImage(std::nullopt);
    m_platform.clearClipboard();
    Log::print(u"Clipboard content cleared"_s);
}

QString PopupModel::exportText() const
{
    return PopupExport::conversationText(m_chatMessages);
}
