/*
 * Backs the quick-actions panel: setupContext snapshots the captured context from AppState, the
 * action methods filter the built-in catalogue by that snapshot's type, performAction hands runs
 * to the RequestRunner and maps their outcome onto isProcessing and processingError, and custom
 * prompts are edited in the list AppSettings holds. Every setter emits its signal on each call,
 * even for an unchanged value.
 */
#include "quickactionsmodel.h"

#include "core/appsettings.h"
#include "core/requestrunner.h"
#include "foundation/graphemes.h"
#include "foundation/limits.h"
#include "foundation/log.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// Formats the offsets for the log in the ascending order std::set keeps them: {0, 2} gives "[0,
// 2]" and an empty set gives "[]".
QString printedOffsets(const std::set<int> &offsets)
{
    QStringList parts;
    for (int offset : offsets)
        parts << QString::number(offset);
    return u"["_s + parts.join(u", "_s) + u"]"_s;
}

} // namespace

QuickActionsModel::QuickActionsModel(AppState &appState, AppSettings &settings, RequestRunner &runner,
                                     OnComplete onComplete, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_settings(settings)
    , m_runner(runner)
    , m_onComplete(std::move(onComplete))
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
    // A several-megabyte PDF text costs no more than a short one.
    const GraphemePrefix shown = graphemePrefix(text, limit);
    // When the prefix reaches the end of the text, the whole text is returned and the count is the
    // prefix's own count.
    if (!shown.cutsShort(text)) {
        if (characterCount)
            *characterCount = int(shown.count);
        return text;
    }
    const QString ellipsis = u"..."_s;
    // A cut text reports the limit plus the ellipsis: with limit 500, an 800-character text yields
    // its first 500 graphemes followed by "..." and a count of 503.
    if (characterCount)
        *characterCount = limit + int(ellipsis.size());
    return text.left(shown.end) + ellipsis;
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
    // With this model as the timer's context object, the deferred call is dropped if the model is
    // destroyed before the event loop turns.
    QTimer::singleShot(0, this, &QuickActionsModel::setupContext);
}

bool QuickActionsModel::isActionAvailable(QuickAction action) const
{
    // Text-like contexts take exactly the actions that append the captured text; image and video
    // take summarize, keyPoints and their own description action; no context takes none.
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
    // Without context the run is refused before isProcessing is touched, so the panel shows the
    // error and its buttons stay enabled.
    if (m_contextType == ClipboardContentType::none) {
        Log::print(u"No context available to perform action."_s);
        setProcessingError(u"No content detected to perform action on."_s);
        return;
    }
    setIsProcessing(true);
    // Clears an error left by an earlier run, so it does not reappear when this run ends.
    setProcessingError(std::nullopt);

    RequestRunner::QuickActionHandlers handlers;
    handlers.completed = [this] {
        setIsProcessing(false);
        // onComplete closes the panel and may end this model: call a copy, and touch nothing after it.
        const OnComplete onComplete = m_onComplete;
        if (onComplete)
            onComplete();
    };
    handlers.failed = [this](const QString &description) {
        setProcessingError(description);
        setIsProcessing(false);
    };
    m_runner.runQuickAction(action, m_contextType, {this, std::move(handlers)});
}

void QuickActionsModel::close()
{
    // A copy for the same reason as in performAction: onComplete may destroy the model.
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
    // The length check comes first and applies even to an empty field; size() counts UTF-16 code
    // units, not graphemes. Each refusal also clears the field.
    if (prompt.size() > Limits::customPromptCharacters) {
        setProcessingError(u"A custom prompt holds at most %1 characters; this one has %2."_s.arg(
            QString::number(Limits::customPromptCharacters), QString::number(prompt.size())));
        setNewPromptText(QString());
        return;
    }
    // The cap is tested only for a non-empty prompt, so confirming an empty field at the cap does
    // nothing and shows no error.
    if (!prompt.isEmpty() && m_settings.customQuickActions().size() >= Limits::maxCustomPrompts) {
        setProcessingError(
            u"The panel holds at most %1 custom prompts; delete one to add another."_s.arg(Limits::maxCustomPrompts));
        setNewPromptText(QString());
        return;
    }
    // A duplicate is dropped without an error; the settings are written only when the list grows.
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
    // Removes from the highest position down so earlier removals never shift positions still to
    // come: with {1, 3}, removing 1 first would move the old 3 to 2.
    for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) {
        if (*it >= 0 && *it < prompts.size())
            prompts.removeAt(*it);
    }
    m_settings.setCustomQuickActions(prompts);
    Log::print(u"Deleted custom prompts at indices: "_s + printedOffsets(offsets));
}
