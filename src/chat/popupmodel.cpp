/*
 * Holds the popup's conversation, input text, mode, busy flag, last generated image and target
 * application; each setter emits its change signal so the view can redraw. Sending goes through
 * sendMessage, which takes the chat or the rewrite path, and both hand the request to the
 * platform's runner with handlers that append entries and clear the busy flag when the outcome
 * arrives. Target tracking runs between setupTargetTracking and stopTargetTracking, which the view
 * pairs with its show and hide. New Chat and Clear Clipboard reset the captured context shared
 * through AppState, and a generation counter keeps only the latest New Chat's notice.
 */
#include "popupmodel.h"

#include "popupexport.h"
#include "popupplatform.h"

#include "core/appstate.h"
#include "core/prompts.h"
#include "desktop/workspace.h"
#include "foundation/log.h"

#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace {
// A reply this long has its entry put together apart from the main thread: writing megabytes into fresh memory takes
// the thread tens of milliseconds.
constexpr qsizetype entryApartCharacters = 256 * 1024;

// A free function of its argument alone, so QtConcurrent can run it on a worker thread without
// touching the model.
QString assistantEntry(const QString &text)
{
    return PopupTexts::assistantPrefix + text;
}
} // namespace

PopupModel::PopupModel(AppState &appState, PopupPlatform &platform, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_platform(platform)
{}

PopupModel::~PopupModel() = default;

void PopupModel::setUserInput(const QString &text)
{
    // Emits even when the text is unchanged; the view compares before writing back in either
    // direction, which keeps the field and the model from calling each other in a loop.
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
    // Also stored in AppState, which setupTargetTracking falls back on when the popup opens while
    // this program is frontmost.
    m_appState.setPreviousApplication(application);
}

void PopupModel::appendEntry(const QString &message, const QList<QByteArray> &images)
{
    // A fresh id per entry: the view matches rows to entries by id, so two identical messages
    // still get two rows.
    m_chatMessages.append(PopupChatEntry{QUuid::createUuid(), message, images});
    Q_EMIT chatMessagesChanged();
}

void PopupModel::setupTargetTracking()
{
    // The frontmost application wins when it is another program; only otherwise is the remembered
    // one tried, and with neither the old target stays.
    const std::optional<RunningApplication> front = m_platform.frontmostApplication();
    if (front && !Workspace::isOwnApplication(*front)) {
        setTarget(*front);
        Log::print(u"Initial target application: "_s + nameOrUnknown(*front));
    } else if (const std::optional<RunningApplication> kept = m_appState.previousApplication();
               kept && !Workspace::isOwnApplication(*kept)) {
        // Opened from another window of ours, which kept the context: the application it came from.
        setTarget(*kept);
        Log::print(u"Initial target application: "_s + nameOrUnknown(*kept));
    }
    // One registration per shown view, however often it comes on screen.
    disconnect(m_activationConnection);
    // The signal carries a plain application; the lambda passes it on to the handler, which takes
    // an optional.
    m_activationConnection =
        connect(&m_platform, &PopupPlatform::applicationActivated, this,
                [this](const RunningApplication &application) { handleApplicationActivation(application); });
    // Runs on every show the view reports as its own, after the target is settled.
    addAttachmentNotice();
}

void PopupModel::stopTargetTracking()
{
    disconnect(m_activationConnection);
    // Reset to an empty connection, so the next setupTargetTracking starts from none.
    m_activationConnection = {};
}

void PopupModel::handleApplicationActivation(const std::optional<RunningApplication> &application)
{
    // A null or own activation keeps the previous target, so focusing the popup never makes it its
    // own target.
    if (!application || Workspace::isOwnApplication(*application))
        return;
    setTarget(*application);
    Log::print(u"Updated target application: "_s + nameOrUnknown(*application));
}

void PopupModel::addAttachmentNotice()
{
    // The clipboard notice first, then the capture notice: addRefreshedNotice keeps the same order
    // when it puts them first.
    if (const std::optional<QString> notice = PopupTexts::attachmentNotice(m_appState.lastClipboardType()))
        appendEntry(*notice);
    // What the capture left out, and why.
    if (!m_appState.captureNotice().isEmpty())
        appendEntry(m_appState.captureNotice());
}

void PopupModel::sendMessage()
{
    // Every mode other than rewrite sends a chat message.
    if (m_selectedMode == InteractionMode::rewrite)
        rewriteSelectedText();
    else
        sendChatMessage();
}

bool PopupModel::isImageEditRequest(const QString &text) const
{
    // An edit phrase alone is not enough: an image must have been generated earlier in this popup.
    return m_lastGeneratedImage.has_value() && Prompts::containsImageEditPhrase(text);
}

void PopupModel::sendChatMessage()
{
    // Blanks alone are a message; only an empty field sends nothing.
    if (m_userInput.isEmpty())
        return;
    // Copied before the field is cleared, since setUserInput replaces m_userInput.
    const QString text = m_userInput;
    setUserInput(QString());
    // The user's line shows before the request starts; the busy flag set next is cleared in
    // handleChatResponse.
    appendEntry(PopupTexts::userPrefix + text);
    setIsProcessing(true);
    RequestRunner::ChatHandlers handlers;
    handlers.finished = [this](const RequestOutcome &outcome, bool isEdit) { handleChatResponse(outcome, isEdit); };
    // A reply with images is appended here with them; handleChatResponse then only records the
    // last image.
    handlers.imageWindowOpened = [this](const QString &reply, const QList<QByteArray> &images) {
        appendEntry(PopupTexts::assistantPrefix + reply, images);
    };
    // The last generated image goes along, so a follow-up can ask to change it.
    m_platform.runner().chat(text, m_lastGeneratedImage, {this, std::move(handlers)});
}

void PopupModel::handleChatResponse(const RequestOutcome &outcome, bool isEdit)
{
    const AIResponse &response = outcome.response;
    // One case per outcome, tried in order: error, images, an edit that returned none, a long
    // text, a short text.
    if (outcome.error) {
        appendEntry(PopupTexts::errorPrefix + *outcome.error);
    } else if (!response.images.isEmpty()) {
        // Its response window opens on the next turn, and the entry comes with it.
        setLastGeneratedImage(response.images.last());
    } else if (isEdit && m_lastGeneratedImage) {
        // Queued: the apology is appended on a later turn of the event loop, after the busy flag
        // below is cleared.
        QMetaObject::invokeMethod(
            this, [this] { reportMissingEditedImage(); }, Qt::QueuedConnection);
    } else if (response.text.size() >= entryApartCharacters) {
        // For example, a 300 000-character reply is at least 262 144 (256 × 1024) and goes to a
        // worker; the continuation runs on this object's thread and is dropped if the model is
        // destroyed first.
        QtConcurrent::run(&assistantEntry, response.text).then(this, [this](const QString &entry) {
            appendEntry(entry);
            setIsProcessing(false);
        });
        // Skips the reset below: the popup stays busy until the entry has been appended.
        return;
    } else {
        appendEntry(assistantEntry(response.text));
    }
    setIsProcessing(false);
}

void PopupModel::reportMissingEditedImage()
{
    Log::print(u"Image edit request acknowledged but no modified image was returned"_s);
    appendEntry(PopupTexts::imageEditApologyMessage());
}

void PopupModel::prepareImageModification()
{
    // Goes through setUserInput, so the view's field shows the prefilled text.
    setUserInput(u"Create a new version of this image but with: "_s);
}

bool PopupModel::showsImageEditTip(const PopupChatEntry &entry) const
{
    // Only the last entry can show the tip; it is compared by id, not by content.
    if (!m_lastGeneratedImage || m_chatMessages.isEmpty() || m_chatMessages.last().id != entry.id)
        return false;
    // True when any of the entry's images has the same bytes as the last generated one.
    return entry.images.contains(*m_lastGeneratedImage);
}

void PopupModel::startNewChat()
{
    m_chatMessages.clear();
    // Emitted directly, since clearing does not go through appendEntry.
    Q_EMIT chatMessagesChanged();
    setUserInput(QString());
    setLastGeneratedImage(std::nullopt);
    // Resets the captured context as clearClipboard does, but leaves the system clipboard alone
    // and adds no line.
    m_appState.setSelectedText(QString());
    m_appState.setSelectedImages({});
    m_appState.setSelectedVideos({});
    m_appState.setLastClipboardType(ClipboardContentType::none);
    // The notice is added only while this popup exists.
    QCoro::connect(m_platform.refreshFromClipboard(), this,
                   [this, generation = ++m_newChatGeneration] { addRefreshedNotice(generation); });
}

void PopupModel::addRefreshedNotice(quint64 generation)
{
    // A later New Chat owns the conversation now and adds its own notice.
    if (generation != m_newChatGeneration)
        return;
    // First in the new conversation, also when a late reply came in during the read.
    const std::optional<QString> notice = PopupTexts::attachmentNotice(m_appState.lastClipboardType());
    // Capture notice prepended first, then the clipboard notice ahead of it, so they end at
    // positions 0 and 1 above any entries appended meanwhile.
    if (!m_appState.captureNotice().isEmpty())
        m_chatMessages.prepend(PopupChatEntry{QUuid::createUuid(), m_appState.captureNotice(), {}});
    if (notice)
        m_chatMessages.prepend(PopupChatEntry{QUuid::createUuid(), *notice, {}});
    // Emitted only when something was prepended.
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
    // The system clipboard is emptied last, after the model and AppState are reset.
    m_platform.clearClipboard();
    Log::print(u"Clipboard content cleared"_s);
}

QString PopupModel::exportText() const
{
    // Delegates the formatting to PopupExport, over the entries as they stand now.
    return PopupExport::conversationText(m_chatMessages);
}

void PopupModel::reportError(const QString &description)
{
    appendEntry(PopupTexts::errorPrefix + description);
}

// The rewrite in place: the popup's second mode.

void PopupModel::rewriteSelectedText()
{
    // Empty instructions return before the busy flag is set; only a log line records it.
    if (m_userInput.isEmpty()) {
        Log::print(u"No rewrite instructions typed."_s);
        return;
    }
    setIsProcessing(true);

    // While the user types here this program is frontmost, so the remembered target is used.
    const std::optional<RunningApplication> front = m_platform.frontmostApplication();
    // When the front is another program, or none, it is the candidate as it stands; only when this
    // program is in front is the remembered target used.
    std::optional<RunningApplication> candidate;
    if (!front || !Workspace::isOwnApplication(*front))
        candidate = front;
    else
        candidate = m_targetApplication;
    // No candidate, one that has quit, or this program: the rewrite is refused and the busy flag
    // cleared.
    if (!candidate || m_platform.isTerminated(*candidate) || Workspace::isOwnApplication(*candidate)) {
        Log::print(u"Please select text in another application first"_s);
        appendEntry(systemPrefix + u"Please select text in another application first."_s);
        setIsProcessing(false);
        return;
    }
    // The target the popup shows, and the one a window of ours opened later remembers.
    setTarget(*candidate);

    Rewrite rewrite;
    rewrite.target = *candidate;
    rewrite.instructions = m_userInput;
    // A first snapshot; the captured handler takes the image again, since it may have changed
    // before the capture ended.
    rewrite.heldImage = m_lastGeneratedImage;

    RequestRunner::RewriteHandlers handlers;
    // Nothing captured: the reason as a line, the busy flag cleared and the popup back in front.
    handlers.nothingCaptured = [this](const QString &line) {
        appendEntry(systemPrefix + line);
        setIsProcessing(false);
        m_platform.activateOwnApplication();
    };
    handlers.captured = [this](Rewrite &captured) {
        // The field is locked while the rewrite runs; the instructions come back on a failure.
        setUserInput(QString());
        captured.heldImage = m_lastGeneratedImage;
    };
    handlers.finished = [this](const RequestOutcome &outcome, const Rewrite &finished) {
        handleRewriteResponse(outcome, finished);
    };
    handlers.imageWindowOpened = [this](const QString &reply, const QList<QByteArray> &images) {
        // An empty reply still gets a visible line.
        appendEntry(PopupTexts::assistantPrefix + (reply.isEmpty() ? u"Image successfully generated"_s : reply),
                    images);
        m_platform.activateOwnApplication();
    };
    handlers.editWithoutImage = [this] { reportMissingEditedImageAfterRewrite(); };
    // After a successful paste the popup comes back in front.
    handlers.pasted = [this] { m_platform.activateOwnApplication(); };
    handlers.notPasted = [this](const QString &result, const QString &line) { reportUnpastedResult(result, line); };
    // The rewrite is moved in; the handlers keep this model as their context.
    m_platform.runner().rewrite(std::move(rewrite), {this, std::move(handlers)});
}

void PopupModel::handleRewriteResponse(const RequestOutcome &outcome, const Rewrite &rewrite)
{
    // On failure the instructions are put back only into an empty field, so text typed meanwhile
    // is kept.
    if (outcome.error) {
        appendEntry(PopupTexts::errorPrefix + *outcome.error);
        // The instructions come back, so they can be sent again.
        if (m_userInput.isEmpty())
            setUserInput(rewrite.instructions);
    } else if (!outcome.response.images.isEmpty()) {
        // The last image of the reply becomes the one later edits refer to.
        setLastGeneratedImage(outcome.response.images.last());
    }
    // Reached on every outcome, so the busy flag never stays set.
    setIsProcessing(false);
}

void PopupModel::reportMissingEditedImageAfterRewrite()
{
    Log::print(u"Rewrite: Image edit request acknowledged but no modified image was returned"_s);
    appendEntry(PopupTexts::imageEditApologyMessage());
    m_platform.activateOwnApplication();
}

void PopupModel::reportUnpastedResult(const QString &result, const QString &line)
{
    appendEntry(PopupTexts::assistantPrefix + result);
    appendEntry(systemPrefix + line);
    // The unpasted result and its reason are appended before the popup is brought back.
    m_platform.activateOwnApplication();
}
