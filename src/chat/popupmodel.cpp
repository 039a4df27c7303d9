#include "popupmodel.h"

#include "popupexport.h"
#include "popupplatform.h"

#include "core/appstate.h"
#include "foundation/apperror.h"
#include "foundation/log.h"
#include "providers/aiprovider.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;

namespace {
// A reply this long has its entry put together apart from the main thread: writing megabytes into fresh memory takes
// the thread tens of milliseconds.
constexpr qsizetype kEntryApartCharacters = 256 * 1024;

QString assistantEntry(const QString &text)
{
    return PopupTexts::assistantPrefix + text;
}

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
{}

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
    } else if (const std::optional<RunningApplication> kept = m_appState.previousApplication();
               kept && !m_platform.isOwnApplication(*kept)) {
        // Opened from another window of ours, which kept the context: the application it came from.
        setTarget(*kept);
        Log::print(u"Initial target application: "_s + nameOrUnknown(*kept));
    }
    // One registration per shown view, however often it comes on screen.
    disconnect(m_activationConnection);
    m_activationConnection =
        connect(&m_platform, &PopupPlatform::applicationActivated, this,
                [this](const RunningApplication &application) { handleApplicationActivation(application); });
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
    // What the capture left out, and why.
    if (!m_appState.captureNotice().isEmpty())
        appendEntry(m_appState.captureNotice());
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
    return m_lastGeneratedImage.has_value() && PopupTexts::containsImageEditPhrase(text);
}

QList<QByteArray> PopupModel::imagesForRequest(const AppState &appState, bool isEdit,
                                               const std::optional<QByteArray> &heldImage, const QString &detectedLine)
{
    QList<QByteArray> images = appState.selectedImages();
    if (isEdit && heldImage && !images.contains(*heldImage)) {
        Log::print(detectedLine);
        images.append(*heldImage);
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
    const QList<QByteArray> images = imagesForRequest(
        m_appState, isEdit, m_lastGeneratedImage, u"Image edit request detected - including last generated image"_s);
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
    QPointer<PopupPlatform> platform(&m_platform);
    AppState &appState = m_appState;
    const ProviderOutcome outcome = co_await askProvider(activeProvider(), std::move(systemPrompt), std::move(prompt),
                                                         std::move(images), m_appState.selectedVideos());
    std::optional<QString> entry;
    if (self && !outcome.error && outcome.response.images.isEmpty()
        && outcome.response.text.size() >= kEntryApartCharacters)
        entry = co_await QtConcurrent::run(&assistantEntry, outcome.response.text);
    if (self) {
        if (outcome.error)
            self->handleChatError(*outcome.error);
        else
            self->handleChatResponse(outcome.response, isEdit, std::move(entry));
        co_return;
    }
    // The popup closed meanwhile. Its text reply or error has nowhere to go; a reply with images
    // still opens its response window.
    if (!outcome.error && !outcome.response.images.isEmpty() && platform) {
        Log::print(u"Creating response window with "_s + QString::number(outcome.response.images.size())
                   + u" images"_s);
        platform->openResponseWindow(u"AI Response with Images"_s, outcome.response.text, appState.selectedText(),
                                     outcome.response.images);
    }
}

QCoro::Task<PopupModel::ProviderOutcome> PopupModel::askProvider(std::shared_ptr<AIProvider> provider,
                                                                 std::optional<QString> systemPrompt, QString prompt,
                                                                 QList<QByteArray> images, QList<QByteArray> videos)
{
    ProviderOutcome outcome;
    try {
        outcome.response = co_await provider->generateResponse(systemPrompt, prompt, images, videos);
    } catch (...) {
        outcome.error = describeException(std::current_exception());
    }
    co_return outcome;
}

void PopupModel::handleChatResponse(const AIResponse &response, bool isEdit, std::optional<QString> entry)
{
    if (!response.images.isEmpty()) {
        setLastGeneratedImage(response.images.last());
        scheduleImageResponseWindow(response.text, response.images);
    } else if (isEdit && m_lastGeneratedImage) {
        QMetaObject::invokeMethod(
            this, [this] { reportMissingEditedImage(); }, Qt::QueuedConnection);
    } else {
        appendEntry(entry ? *entry : assistantEntry(response.text));
    }
    setIsProcessing(false);
}

void PopupModel::handleChatError(const QString &description)
{
    appendEntry(PopupTexts::errorPrefix + description);
    setIsProcessing(false);
}

void PopupModel::scheduleImageResponseWindow(const QString &text, const QList<QByteArray> &images)
{
    // Bound to the platform, which outlives the popup, so a close in between loses no window.
    QMetaObject::invokeMethod(
        &m_platform,
        [self = QPointer<PopupModel>(this), platform = &m_platform, appState = &m_appState, text, images] {
            Log::print(u"Creating response window with "_s + QString::number(images.size()) + u" images"_s);
            platform->openResponseWindow(u"AI Response with Images"_s, text, appState->selectedText(), images);
            if (self)
                self->appendEntry(PopupTexts::assistantPrefix + text, images);
        },
        Qt::QueuedConnection);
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
    refreshContext(++m_newChatGeneration);
}

QCoro::Task<void> PopupModel::refreshContext(quint64 generation)
{
    QPointer<PopupModel> self(this);
    co_await m_platform.refreshFromClipboard();
    // A later New Chat owns the conversation now and adds its own notice.
    if (!self || generation != m_newChatGeneration)
        co_return;
    // First in the new conversation, also when a late reply came in during the read.
    const std::optional<QString> notice = PopupTexts::attachmentNotice(m_appState.lastClipboardType());
    if (!m_appState.captureNotice().isEmpty())
        m_chatMessages.prepend(PopupChatEntry{QUuid::createUuid(), m_appState.captureNotice(), {}});
    if (notice)
        m_chatMessages.prepend(PopupChatEntry{QUuid::createUuid(), *notice, {}});
    if (notice || !m_appState.captureNotice().isEmpty())
        Q_EMIT chatMessagesChanged();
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

void PopupModel::reportError(const QString &description)
{
    appendEntry(PopupTexts::errorPrefix + description);
}
