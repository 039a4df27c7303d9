/*
 * Runs each kind of model request, chat, rewrite in place, quick action and follow-up question, as
 * a coroutine and reports back through a Listener of handler methods. Each public entry starts its
 * coroutine and returns at once. Prompts come from Prompts and ActionType, media from the shared
 * AppState, and the provider from the ProviderSource when one is set. Replies with images open a
 * response window; a rewrite's text is pasted back into the application it came from through the
 * accessibility helper, or put on the clipboard when that cannot be done.
 */
#include "requestrunner.h"

#include "prompts.h"
#include "responsewindows.h"

#include "desktop/pasteboard.h"
#include "desktop/platform.h"
#include "desktop/workspace.h"
#include "foundation/apperror.h"
#include "foundation/clock.h"
#include "foundation/graphemes.h"
#include "foundation/log.h"
#include "providers/providererror.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;

namespace {

// The error as the quick actions' log line names it: a provider error with its domain and code,
// others by their text.
QString printedForm(const std::exception_ptr &error)
{
    // Rethrows to sort by type: a ProviderError is written with its domain, code and quoted
    // message, anything else falls back to describeException.
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError &providerError) {
        return u"Error Domain=%1 Code=%2 \"%3\""_s.arg(providerError.domain())
            .arg(providerError.code())
            .arg(providerError.message());
    } catch (...) {
        return describeException(error);
    }
}

} // namespace

QString describeException(const std::exception_ptr &error)
{
    // An AppError gives its localized description, another std::exception its what() read as
    // UTF-8, and anything else "Unknown error".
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

RequestRunner::RequestRunner(AppState &appState, Platform &platform, AccessibilityHelper &helper,
                             ResponseWindows &responseWindows, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_platform(platform)
    , m_helper(helper)
    , m_responseWindows(responseWindows)
{}

RequestRunner::~RequestRunner() = default;

void RequestRunner::setProviderSource(ProviderSource source)
{
    m_providerSource = std::move(source);
}

std::shared_ptr<AIProvider> RequestRunner::activeProvider() const
{
    // A set source takes precedence over the app state; either may yield a null provider, which
    // ask turns into an error.
    return m_providerSource ? m_providerSource() : m_appState.activeProvider();
}

// The "..." is appended always, even when the text is shorter than `length`, since only the
// grapheme prefix's end index decides the cut.
QString RequestRunner::preview(const QString &text, int length)
{
    // Cut at a character boundary, never inside a surrogate pair or a combined character.
    return text.left(graphemePrefix(text, length).end) + u"..."_s;
}

QCoro::Task<RequestOutcome> RequestRunner::ask(std::shared_ptr<AIProvider> provider,
                                               std::optional<QString> systemPrompt, QString prompt,
                                               QList<QByteArray> images, QList<QByteArray> videos)
{
    // Never throws: a failure, including a null provider, ends up as text in outcome.error with an
    // empty response.
    RequestOutcome outcome;
    try {
        if (!provider)
            throw AppError(u"No provider is available."_s);
        outcome.response = co_await provider->generateResponse(systemPrompt, prompt, images, videos);
    } catch (...) {
        outcome.error = describeException(std::current_exception());
    }
    co_return outcome;
}

QList<QByteArray> RequestRunner::imagesForRequest(bool isEdit, const std::optional<QByteArray> &heldImage,
                                                  const QString &detectedLine) const
{
    QList<QByteArray> images = m_appState.selectedImages();
    // The held image joins the request only for an edit and only when it is not already among the
    // selected images, so it is never sent twice; the log line is written only then.
    if (isEdit && heldImage && !images.contains(*heldImage)) {
        Log::print(detectedLine);
        images.append(*heldImage);
    }
    return images;
}

// The chat.

void RequestRunner::chat(const QString &question, const std::optional<QByteArray> &heldImage,
                         Listener<ChatHandlers> listener)
{
    runChat(question, heldImage, std::move(listener));
}

QCoro::Task<void> RequestRunner::runChat(QString question, std::optional<QByteArray> heldImage,
                                         Listener<ChatHandlers> listener)
{
    // Guards every step after an await: if the runner is destroyed while waiting, the coroutine
    // returns without telling the listener.
    QPointer<RequestRunner> self(this);
    // Without a held image an edit phrase is ignored and the message goes out as an ordinary chat
    // prompt.
    const bool isEdit = heldImage && Prompts::containsImageEditPhrase(question);
    const QList<QByteArray> images =
        imagesForRequest(isEdit, heldImage, u"Image edit request detected - including last generated image"_s);
    std::optional<QString> systemPrompt;
    QString prompt;
    if (isEdit) {
        prompt = Prompts::imageEditPrompt(question);
        systemPrompt = Prompts::imageEditSystemInstruction();
    } else {
        prompt = Prompts::chatPrompt(m_appState.selectedText(), question);
    }
    const RequestOutcome outcome =
        co_await ask(activeProvider(), std::move(systemPrompt), std::move(prompt), images, m_appState.selectedVideos());
    if (!self)
        co_return;
    // Queued with the runner as context, the window opens on a later event-loop turn, after
    // finished below has been told; if the runner is destroyed first, Qt drops the queued call.
    if (!outcome.error && !outcome.response.images.isEmpty()) {
        // On the next turn, after the window that asked has taken the reply.
        QMetaObject::invokeMethod(
            this,
            [this, listener, text = outcome.response.text, images = outcome.response.images] {
                Log::print(u"Creating response window with "_s + QString::number(images.size()) + u" images"_s);
                m_responseWindows.open(
                    ResponseWindowContent{u"AI Response with Images"_s, text, images, m_appState.selectedText()});
                listener.tell(&ChatHandlers::imageWindowOpened, text, images);
            },
            Qt::QueuedConnection);
    }
    // Told for success and failure alike, with isEdit so the caller knows which prompt was used.
    listener.tell(&ChatHandlers::finished, outcome, isEdit);
}

// The rewrite in place.

void RequestRunner::rewrite(Rewrite rewrite, Listener<RewriteHandlers> listener)
{
    runRewrite(std::move(rewrite), std::move(listener));
}

QCoro::Task<void> RequestRunner::runRewrite(Rewrite rewrite, Listener<RewriteHandlers> listener)
{
    QPointer<RequestRunner> self(this);
    // Decided once here and carried in the rewrite, so the prompt and the paste delay agree.
    rewrite.isSpreadsheet = AccessibilityHelper::isSpreadsheetApp(rewrite.target);
    Log::print(u"Target app for text operation: "_s + nameOrUnknown(rewrite.target) + u" ("_s
               + (rewrite.target.bundleIdentifier.isEmpty() ? u"unknown bundle id"_s : rewrite.target.bundleIdentifier)
               + u")"_s);
    Log::print(u"Is spreadsheet app: "_s + (rewrite.isSpreadsheet ? u"true"_s : u"false"_s));

    // The target is asked to come to the front and given targetActivationDelay before the copy of
    // its selection.
    m_platform.workspace().activate(rewrite.target);
    co_await m_platform.clock().sleep(targetActivationDelay);
    if (!self)
        co_return;

    // Capture.
    const bool busy = m_helper.isBusy();
    const std::optional<QString> captured = co_await m_helper.copySelectedText();
    if (!self)
        co_return;
    // No text and empty text both count as nothing captured; the request is never sent then.
    if (!captured || captured->isEmpty()) {
        Log::print(u"No text available from the external app's selection."_s);
        listener.tell(&RewriteHandlers::nothingCaptured,
                      busy ? u"Another copy or paste was running, so no text was taken from "_s
                              + nameOrUnknown(rewrite.target) + u"; try again."_s
                           : u"No text available from the external app's selection."_s);
        co_return;
    }
    rewrite.capturedText = *captured;
    Log::print(u"Successfully captured text of length: "_s
               + QString::number(graphemePrefix(rewrite.capturedText).count));
    Log::print(u"Captured text preview: "_s + preview(rewrite.capturedText, capturedPreviewLength));
    // The listener gets the rewrite with its captured text and spreadsheet flag before the request
    // goes out.
    listener.tell(&RewriteHandlers::captured, rewrite);

    // The request.
    rewrite.isEdit = rewrite.heldImage && Prompts::containsImageEditPhrase(rewrite.instructions);
    const QList<QByteArray> images =
        imagesForRequest(rewrite.isEdit, rewrite.heldImage,
                         u"Image edit request detected in rewrite mode - including last generated image"_s);
    std::optional<QString> systemPrompt;
    QString prompt;
    if (rewrite.isEdit) {
        prompt = Prompts::imageEditPrompt(rewrite.instructions);
        systemPrompt = Prompts::imageEditSystemInstruction();
    } else {
        prompt = Prompts::rewritePrompt(rewrite.instructions, rewrite.capturedText,
                                        Prompts::isTabular(rewrite.capturedText, rewrite.isSpreadsheet));
    }
    const RequestOutcome outcome =
        co_await ask(activeProvider(), std::move(systemPrompt), std::move(prompt), images, m_appState.selectedVideos());
    if (!self)
        co_return;
    // A failed request is logged, reported through finished, and delivers nothing.
    if (outcome.error)
        Log::print(u"Error rewriting: "_s + *outcome.error);
    listener.tell(&RewriteHandlers::finished, outcome, rewrite);
    if (outcome.error)
        co_return;

    // The delivery, on the next turn: after the window that asked has taken the reply, and also
    // when it has closed by then.
    const AIResponse &response = outcome.response;
    // Exactly one delivery is queued: a response window for images, a notice for an edit without
    // an image, otherwise the paste of the text.
    if (!response.images.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [this, listener, text = response.text, images = response.images, capturedText = rewrite.capturedText] {
                Log::print(u"Rewrite: Creating response window with "_s + QString::number(images.size())
                           + u" images"_s);
                m_responseWindows.open(ResponseWindowContent{u"AI Generated Image"_s, text, images, capturedText});
                listener.tell(&RewriteHandlers::imageWindowOpened, text, images);
            },
            Qt::QueuedConnection);
    } else if (rewrite.isEdit) {
        // An edit that brought no image has no text to paste.
        QMetaObject::invokeMethod(
            this, [listener] { listener.tell(&RewriteHandlers::editWithoutImage); }, Qt::QueuedConnection);
    } else {
        // The rewrite and the text are copied into the call, so the delivery does not depend on
        // this coroutine's frame.
        QMetaObject::invokeMethod(
            this, [this, listener, rewrite, text = response.text] { deliverRewrite(rewrite, text, listener); },
            Qt::QueuedConnection);
    }
}

QCoro::Task<void> RequestRunner::deliverRewrite(Rewrite rewrite, QString result, Listener<RewriteHandlers> listener)
{
    QPointer<RequestRunner> self(this);
    Workspace &workspace = m_platform.workspace();
    const QString name = nameOrUnknown(rewrite.target);
    // A terminated application is checked before its window; either way the result goes to the
    // clipboard and nothing is pasted.
    if (workspace.isTerminated(rewrite.target)) {
        Log::print(u"Target application was closed. Copying result to clipboard instead."_s);
        setClipboardText(result);
        listener.tell(&RewriteHandlers::notPasted, result, name + u" was closed, so the result is on the clipboard."_s);
        co_return;
    }
    // The window the text came from, not just its application: another window of it is another
    // document.
    if (workspace.isWindowClosed(rewrite.target)) {
        Log::print(u"Target window was closed. Copying result to clipboard instead."_s);
        setClipboardText(result);
        listener.tell(&RewriteHandlers::notPasted, result,
                      u"The "_s + name + u" window was closed, so the result is on the clipboard."_s);
        co_return;
    }
    // Only spreadsheets get this extra wait before the paste.
    if (rewrite.isSpreadsheet) {
        co_await m_platform.clock().sleep(spreadsheetPasteDelay);
        if (!self)
            co_return;
    }
    using PasteResult = AccessibilityHelper::PasteResult;
    const PasteResult pasted = co_await m_helper.pasteText(result, rewrite.target);
    // An interrupted paste ends the run without telling the listener anything.
    if (!self || pasted == PasteResult::interrupted)
        co_return;
    if (pasted == PasteResult::pasted) {
        // The pasted notice waits reactivationDelay after the paste.
        co_await m_platform.clock().sleep(reactivationDelay);
        if (self)
            listener.tell(&RewriteHandlers::pasted);
        co_return;
    }

    // Not pasted: the result goes where the user can take it, and the popup says why.
    bool toClipboard = true;
    QString line;
    switch (pasted) {
    case PasteResult::busy:
        // The running operation puts the user's clipboard back when it ends; the result goes after.
        co_await m_helper.waitUntilIdle(idleWaitLimit);
        // The idle wait can outlive the runner, so it is checked again before the clipboard is
        // touched.
        if (!self)
            co_return;
        line = u"Another copy or paste was running, so the result was not pasted; it is on the clipboard."_s;
        break;
    case PasteResult::noPasteChord:
        line = u"Text cannot be pasted into "_s + name + u", so the result is on the clipboard."_s;
        break;
    case PasteResult::clipboardNotSaved:
        // Replacing a clipboard that could not be saved would lose it: the reply holds the result.
        toClipboard = false;
        line = u"The clipboard could not be saved whole, so the result was not pasted and the clipboard is "
               u"unchanged; the result is in the reply above."_s;
        break;
    case PasteResult::targetNotActive:
        line = u"The "_s + name
            + u" window did not come to the front, so the result was not pasted; it is on the "
              u"clipboard."_s;
        break;
    case PasteResult::notPermitted:
    case PasteResult::noKeys:
        line = u"Keys cannot be sent to other applications here, so the result was not pasted; it is on the "
               u"clipboard."_s;
        break;
    // Any other paste result gets the general message.
    default:
        line = u"The result could not be pasted; it is on the clipboard."_s;
        break;
    }
    if (toClipboard)
        setClipboardText(result);
    listener.tell(&RewriteHandlers::notPasted, result, line);
}

void RequestRunner::setClipboardText(const QString &text)
{
    Pasteboard &pasteboard = m_platform.pasteboard();
    pasteboard.clear();
    pasteboard.setText(text);
}

// The quick actions.

void RequestRunner::runQuickAction(const ActionType &action, ClipboardContentType context,
                                   Listener<QuickActionHandlers> listener)
{
    // One reading of the shared state: later captures do not change this run.
    const QString capturedText = m_appState.selectedText();
    // The quick action's text, images and videos are all read from the same moment, before the
    // request goes out.
    const QList<QByteArray> images = m_appState.selectedImages();
    const QList<QByteArray> videos = m_appState.selectedVideos();
    const QString prompt = action.composePrompt(capturedText);
    const QString title = action.title();
    Log::print(u"Performing action: "_s + title + u" on context: "_s + clipboardContentTypeName(context));
    Log::print(u"Final prompt (text part): "_s + prompt);
    Log::print(u"Sending Images: "_s + (images.isEmpty() ? u"false"_s : u"true"_s) + u", Videos: "_s
               + (videos.isEmpty() ? u"false"_s : u"true"_s));
    // The provider is resolved now, so a change of source during the request does not affect this
    // run.
    runQuickActionTask(activeProvider(), prompt, images, videos, title, capturedText, std::move(listener));
}

QCoro::Task<void> RequestRunner::runQuickActionTask(std::shared_ptr<AIProvider> provider, QString prompt,
                                                    QList<QByteArray> images, QList<QByteArray> videos, QString title,
                                                    QString capturedText, Listener<QuickActionHandlers> listener)
{
    QPointer<RequestRunner> self(this);
    AIResponse response;
    // The exception is kept outside the catch so it can be written twice, once in the log form and
    // once in the form the listener shows.
    std::exception_ptr failure;
    try {
        if (!provider)
            throw AppError(u"No provider is available."_s);
        response = co_await provider->generateResponse(std::nullopt, prompt, images, videos);
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure path touches no member of the runner, so it tells the listener even when the
    // runner is gone.
    if (failure) {
        Log::print(u"Error performing quick action '"_s + title + u"': "_s + printedForm(failure));
        listener.tell(&QuickActionHandlers::failed, describeException(failure));
        co_return;
    }
    // The success path opens a window through the runner, so it needs the runner alive.
    if (!self)
        co_return;
    Log::print(u"Action '"_s + title + u"' completed. Showing response window."_s);
    // The window title is "Result: " plus the action's title, e.g. "Result: Summarize", and it
    // keeps the captured text the run used.
    m_responseWindows.open(ResponseWindowContent{u"Result: "_s + title, response.text, response.images, capturedText});
    listener.tell(&QuickActionHandlers::completed);
}

// The follow-up questions.

void RequestRunner::followUp(bool coding, QList<ChatMessage> conversation, Listener<FollowUpHandlers> listener)
{
    // The provider is taken when the question is asked, not when the transcript is ready.
    runFollowUp(activeProvider(), coding, std::move(conversation), std::move(listener));
}

QCoro::Task<void> RequestRunner::runFollowUp(std::shared_ptr<AIProvider> provider, bool coding,
                                             QList<ChatMessage> conversation, Listener<FollowUpHandlers> listener)
{
    const QString systemPrompt =
        coding ? Prompts::codingFollowUpSystemPrompt() : Prompts::generalFollowUpSystemPrompt();
    // A long conversation is written out apart from the main thread.
    const QString userPrompt = co_await QtConcurrent::run(&Prompts::transcript, std::move(conversation));
    // A follow-up sends the transcript alone, with no images and no videos.
    const RequestOutcome outcome = co_await ask(std::move(provider), systemPrompt, userPrompt, {}, QList<QByteArray>{});
    listener.tell(&FollowUpHandlers::finished, outcome);
}
