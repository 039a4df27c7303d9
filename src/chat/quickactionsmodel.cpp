#include "quickactionsmodel.h"

#include "core/appsettings.h"
#include "foundation/limits.h"
#include "foundation/log.h"
#include "providers/aiprovider.h"
#include "providers/providererror.h"

#include <QTextBoundaryFinder>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// The error as the log line names it: a provider error with its domain and code, others by text.
QString printedForm(const std::exception &error)
{
    if (const auto *providerError = dynamic_cast<const ProviderError *>(&error)) {
        return u"Error Domain=%1 Code=%2 \"%3\""_s.arg(providerError->domain())
            .arg(providerError->code())
            .arg(providerError->message());
    }
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        return appError->localizedDescription();
    return QString::fromUtf8(error.what());
}

QString localizedDescription(const std::exception &error)
{
    if (const auto *appError = dynamic_cast<const AppError *>(&error))
        return appError->localizedDescription();
    return QString::fromUtf8(error.what());
}

QString printedOffsets(const std::set<int> &offsets)
{
    QStringList parts;
    for (int offset : offsets)
        parts << QString::number(offset);
    return u"["_s + parts.join(u", "_s) + u"]"_s;
}

} // namespace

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
    return QString();
}

QuickActionsModel::QuickActionsModel(AppState &appState, AppSettings &settings, ResponseWindows &responseWindows,
                                     OnComplete onComplete, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_settings(settings)
    , m_onComplete(std::move(onComplete))
    , m_responseWindows(responseWindows)
    , m_providerSource([state = &appState] { return state->activeProvider(); })
{
    connect(&settings, &AppSettings::customQuickActionsChanged, this, &QuickActionsModel::customPromptsChanged);
}

QuickActionsModel::~QuickActionsModel() = default;

void QuickActionsModel::setShowingAddPromptAlert(bool showing)
{
    m_showingAddPromptAlert = showing;
    Q_EMIT showingAddPromptAlertChanged();
}

void QuickActionsModel::setNewPromptText(const QString &text)
{
    m_newPromptText = text;
    Q_EMIT newPromptTextChanged();
}

const QStringList &QuickActionsModel::customPrompts() const
{
    return m_settings.customQuickActions();
}

void QuickActionsModel::setIsProcessing(bool processing)
{
    m_isProcessing = processing;
    Q_EMIT isProcessingChanged();
}

void QuickActionsModel::setProcessingError(const std::optional<QString> &error)
{
    m_processingError = error;
    Q_EMIT processingErrorChanged();
}

QString QuickActionsModel::truncatedPreview(const QString &text, int limit, int *characterCount)
{
    // Walk at most limit + 1 grapheme boundaries: a several-megabyte PDF text costs no more than
    // a short one.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype cut = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
        if (count == limit)
            cut = finder.position();
        if (count > limit)
            break;
    }
    if (count <= limit) {
        if (characterCount)
            *characterCount = count;
        return text;
    }
    const QString ellipsis = u"..."_s;
    if (characterCount)
        *characterCount = limit + int(ellipsis.size());
    return text.left(cut) + ellipsis;
}

void QuickActionsModel::setupContext()
{
    m_contextType = m_appState.lastClipboardType();
    int count = 0;
    m_contextPreview = truncatedPreview(m_appState.selectedText(), contextPreviewLimit, &count);
    m_captureNotice = m_appState.captureNotice();
    Q_EMIT contextChanged();
    Log::print(u"QuickActionsView context setup: Type="_s + clipboardContentTypeName(m_contextType)
               + u", Text Preview Length="_s + QString::number(count));
}

void QuickActionsModel::scheduleSetupContext()
{
    QTimer::singleShot(0, this, &QuickActionsModel::setupContext);
}

bool QuickActionsModel::isActionAvailable(QuickAction action) const
{
    switch (m_contextType) {
    case ClipboardContentType::url:
    case ClipboardContentType::pdf:
    case ClipboardContentType::text:
        return QuickActions::appendsCapturedText(action);
    case ClipboardContentType::video:
        return action == QuickAction::summarize || action == QuickAction::keyPoints
            || action == QuickAction::describeVideo;
    case ClipboardContentType::image:
        return action == QuickAction::summarize || action == QuickAction::keyPoints
            || action == QuickAction::describeImage;
    case ClipboardContentType::none:
        return false;
    }
    return false;
}

QList<ActionType> QuickActionsModel::availableActions() const
{
    QList<ActionType> actions;
    for (QuickAction action : QuickActions::allCases()) {
        if (isActionAvailable(action))
            actions << ActionType::predefined(action);
    }
    return actions;
}

void QuickActionsModel::performAction(const ActionType &action)
{
    if (m_contextType == ClipboardContentType::none) {
        Log::print(u"No context available to perform action."_s);
        setProcessingError(u"No content detected to perform action on."_s);
        return;
    }
    setIsProcessing(true);
    setProcessingError(std::nullopt);

    // One reading of the shared state: later captures do not change this run.
    const QString capturedText = m_appState.selectedText();
    const QList<QByteArray> images = m_appState.selectedImages();
    const QList<QByteArray> videos = m_appState.selectedVideos();
    std::shared_ptr<AIProvider> provider = m_providerSource();

    const QString prompt = action.composePrompt(capturedText);
    const QString title = action.title();
    Log::print(u"Performing action: "_s + title + u" on context: "_s + clipboardContentTypeName(m_contextType));
    Log::print(u"Final prompt (text part): "_s + prompt);
    Log::print(u"Sending Images: "_s + (images.isEmpty() ? u"false"_s : u"true"_s) + u", Videos: "_s
               + (videos.isEmpty() ? u"false"_s : u"true"_s));

    runActionTask(QPointer<QuickActionsModel>(this), &m_responseWindows, std::move(provider), prompt, images, videos,
                  title, capturedText);
}

QCoro::Task<> QuickActionsModel::runActionTask(QPointer<QuickActionsModel> self, ResponseWindows *responseWindows,
                                               std::shared_ptr<AIProvider> provider, QString prompt,
                                               QList<QByteArray> images, QList<QByteArray> videos, QString title,
                                               QString capturedText)
{
    AIResponse response;
    try {
        if (!provider)
            throw AppError(u"No provider is available."_s);
        response = co_await provider->generateResponse(std::nullopt, prompt, images, videos);
    } catch (const std::exception &error) {
        handleActionError(self, title, error);
        co_return;
    }
    handleActionResult(self, *responseWindows, title,
                       QuickActionReply{u"Result: "_s + title, response.text, response.images, capturedText});
}

void QuickActionsModel::handleActionResult(QPointer<QuickActionsModel> self, ResponseWindows &responseWindows,
                                           const QString &title, const QuickActionReply &reply)
{
    Log::print(u"Action '"_s + title + u"' completed. Showing response window."_s);
    responseWindows.open(reply);
    if (!self)
        return; // The panel was closed meanwhile: nothing left to update or close.
    self->setIsProcessing(false);
    // onComplete closes the panel and may end this model: call a copy, and touch nothing after it.
    const OnComplete onComplete = self->m_onComplete;
    if (onComplete)
        onComplete();
}

void QuickActionsModel::handleActionError(QPointer<QuickActionsModel> self, const QString &title,
                                          const std::exception &error)
{
    Log::print(u"Error performing quick action '"_s + title + u"': "_s + printedForm(error));
    if (!self)
        return;
    self->setProcessingError(localizedDescription(error));
    self->setIsProcessing(false);
}

void QuickActionsModel::close()
{
    const OnComplete onComplete = m_onComplete;
    if (onComplete)
        onComplete();
}

void QuickActionsModel::showAddPromptAlert()
{
    setShowingAddPromptAlert(true);
    setNewPromptText(QString());
}

void QuickActionsModel::addCustomPrompt()
{
    const QString prompt = m_newPromptText.trimmed();
    if (prompt.size() > Limits::kCustomPromptCharacters) {
        setProcessingError(u"A custom prompt holds at most %1 characters; this one has %2."_s.arg(
            QString::number(Limits::kCustomPromptCharacters), QString::number(prompt.size())));
        setNewPromptText(QString());
        return;
    }
    if (!prompt.isEmpty() && m_settings.customQuickActions().size() >= Limits::kCustomPrompts) {
        setProcessingError(
            u"The panel holds at most %1 custom prompts; delete one to add another."_s.arg(Limits::kCustomPrompts));
        setNewPromptText(QString());
        return;
    }
    if (!prompt.isEmpty() && !m_settings.customQuickActions().contains(prompt)) {
        QStringList prompts = m_settings.customQuickActions();
        prompts << prompt;
        m_settings.setCustomQuickActions(prompts);
        Log::print(u"Added custom prompt: "_s + prompt);
    }
    setNewPromptText(QString());
}

void QuickActionsModel::deleteCustomPrompts(const std::set<int> &offsets)
{
    QStringList prompts = m_settings.customQuickActions();
    for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) {
        if (*it >= 0 && *it < prompts.size())
            prompts.removeAt(*it);
    }
    m_settings.setCustomQuickActions(prompts);
    Log::print(u"Deleted custom prompts at indices: "_s + printedOffsets(offsets));
}
