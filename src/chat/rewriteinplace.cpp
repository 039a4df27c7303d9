// The rewrite in place: the popup's second mode.
#include "rewriteinplace.h"

#include "popupmodel.h"
#include "popupplatform.h"

#include "core/appstate.h"
#include "foundation/log.h"
#include "providers/aiprovider.h"

#include <QPointer>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

const QString &RewriteInPlace::tableStructureInstruction()
{
    static const QString text =
        u"Important: Preserve the table structure exactly. Maintain all tabs, commas, and line breaks in their "
        u"original positions. If this is spreadsheet data, ensure each cell's content is modified while keeping "
        u"the overall format intact."_s;
    return text;
}

bool RewriteInPlace::isTabular(const QString &capturedText, bool isSpreadsheet)
{
    return capturedText.contains(u'\t') || isSpreadsheet
        || (capturedText.contains(u',') && capturedText.contains(u'\n'));
}

QString RewriteInPlace::rewritePrompt(const QString &instructions, const QString &capturedText, bool tabular)
{
    return u"Follow instructions of the user (return only the rewritten text, no disclaimers).\n\n"_s
        + (tabular ? tableStructureInstruction() : QString()) + u"\n\nInstructions: "_s + instructions
        + u"\n\nOriginal Text:\n"_s + capturedText;
}

int RewriteInPlace::characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString RewriteInPlace::preview(const QString &text, int length)
{
    // Cut at a character boundary, never inside a surrogate pair or a combined character.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int taken = 0; taken < length; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end) + u"..."_s;
}

namespace {
QString nameOrUnknown(const RunningApplication &application)
{
    return application.localizedName.isEmpty() ? u"Unknown"_s : application.localizedName;
}

// How long a result that could not be pasted because another copy or paste was running waits for
// that one to put the clipboard back, before it goes on the clipboard itself.
constexpr std::chrono::milliseconds kIdleWaitLimit{10'000};
} // namespace

void PopupModel::rewriteSelectedText()
{
    if (m_userInput.isEmpty()) {
        Log::print(u"No rewrite instructions typed."_s);
        return;
    }
    setIsProcessing(true);

    // While the user types here this program is frontmost, so the remembered target is used.
    const std::optional<RunningApplication> front = m_platform.frontmostApplication();
    std::optional<RunningApplication> candidate;
    if (!front || !m_platform.isOwnApplication(*front))
        candidate = front;
    else
        candidate = m_targetApplication;
    if (!candidate || m_platform.isTerminated(*candidate) || m_platform.isOwnApplication(*candidate)) {
        Log::print(u"Please select text in another application first"_s);
        appendEntry(systemPrefix + u"Please select text in another application first."_s);
        setIsProcessing(false);
        return;
    }
    // The paste goes to AppState's previous application, so it must be this target.
    setTarget(*candidate);

    Rewrite rewrite;
    rewrite.target = *candidate;
    rewrite.isSpreadsheet = m_platform.isSpreadsheetApp(*candidate);
    rewrite.instructions = m_userInput;
    rewrite.heldImage = m_lastGeneratedImage;
    Log::print(u"Target app for text operation: "_s + nameOrUnknown(*candidate) + u" ("_s
               + (candidate->bundleIdentifier.isEmpty() ? u"unknown bundle id"_s : candidate->bundleIdentifier)
               + u")"_s);
    Log::print(u"Is spreadsheet app: "_s + (rewrite.isSpreadsheet ? u"true"_s : u"false"_s));
    performRewrite(std::move(rewrite));
}

QCoro::Task<void> PopupModel::performRewrite(Rewrite rewrite)
{
    // Nothing below holds the popup: it may close at any step, and the rewrite still ends with
    // its paste (or the clipboard fallback) or its response window.
    QPointer<PopupModel> self(this);
    QPointer<PopupPlatform> platform(&m_platform);
    AppState &appState = m_appState;
    const ProviderSource providerSource = m_providerSource;

    platform->activate(rewrite.target);
    co_await platform->wait(targetActivationDelay);
    if (!platform)
        co_return;

    // Capture.
    const bool busy = platform->isBusy();
    const std::optional<QString> captured = co_await platform->copySelectedText();
    if (!platform)
        co_return;
    if (!captured || captured->isEmpty()) {
        Log::print(u"No text available from the external app's selection."_s);
        if (self) {
            self->appendEntry(systemPrefix
                              + (busy ? u"Another copy or paste was running, so no text was taken from "_s
                                         + nameOrUnknown(rewrite.target) + u"; try again."_s
                                      : u"No text available from the external app's selection."_s));
            self->setIsProcessing(false);
            platform->activateOwnApplication();
        }
        co_return;
    }
    rewrite.capturedText = *captured;
    Log::print(u"Successfully captured text of length: "_s
               + QString::number(RewriteInPlace::characterCount(rewrite.capturedText)));
    Log::print(u"Captured text preview: "_s + RewriteInPlace::preview(rewrite.capturedText, capturedPreviewLength));

    // The request, from the popup's state while it is open.
    if (self) {
        self->setUserInput(QString());
        rewrite.heldImage = self->m_lastGeneratedImage;
    }
    rewrite.isEdit = rewrite.heldImage && PopupTexts::containsImageEditPhrase(rewrite.instructions);
    const QList<QByteArray> images =
        imagesForRequest(appState, rewrite.isEdit, rewrite.heldImage,
                         u"Image edit request detected in rewrite mode - including last generated image"_s);
    std::optional<QString> systemPrompt;
    QString prompt;
    if (rewrite.isEdit) {
        prompt = PopupTexts::imageEditPrompt(rewrite.instructions);
        systemPrompt = PopupTexts::imageEditSystemInstruction();
    } else {
        prompt = RewriteInPlace::rewritePrompt(rewrite.instructions, rewrite.capturedText,
                                               RewriteInPlace::isTabular(rewrite.capturedText, rewrite.isSpreadsheet));
    }
    std::shared_ptr<AIProvider> provider = providerSource ? providerSource() : appState.activeProvider();
    const ProviderOutcome outcome =
        co_await askProvider(std::move(provider), systemPrompt, prompt, images, appState.selectedVideos());

    if (self) {
        if (outcome.error)
            self->handleRewriteError(*outcome.error, rewrite.instructions);
        else
            self->handleRewriteResponse(outcome.response, rewrite);
        co_return;
    }
    // The popup has closed: the error is only printed, an image reply still opens its window and
    // a rewritten text still goes to its target; an edit that brought no image has nowhere to go.
    if (outcome.error) {
        Log::print(u"Error rewriting: "_s + *outcome.error);
        co_return;
    }
    if (!platform)
        co_return;
    if (!outcome.response.images.isEmpty()) {
        scheduleRewriteImageWindow(nullptr, *platform, outcome.response, rewrite.capturedText);
    } else if (!rewrite.isEdit) {
        const QString text = outcome.response.text;
        QMetaObject::invokeMethod(
            platform.data(),
            [platform, &appState, rewrite, text] { deliverRewriteResult(nullptr, platform, appState, rewrite, text); },
            Qt::QueuedConnection);
    }
}

void PopupModel::handleRewriteResponse(const AIResponse &response, const Rewrite &rewrite)
{
    if (!response.images.isEmpty()) {
        setLastGeneratedImage(response.images.last());
        scheduleRewriteImageWindow(this, m_platform, response, rewrite.capturedText);
    } else if (rewrite.isEdit && m_lastGeneratedImage) {
        QMetaObject::invokeMethod(
            this, [this] { reportMissingEditedImageAfterRewrite(); }, Qt::QueuedConnection);
    } else {
        // Bound to the platform, which outlives the popup: closing the popup now loses no paste.
        QMetaObject::invokeMethod(
            &m_platform,
            [popup = QPointer<PopupModel>(this), platform = QPointer<PopupPlatform>(&m_platform),
             appState = &m_appState, rewrite,
             text = response.text] { deliverRewriteResult(popup, platform, *appState, rewrite, text); },
            Qt::QueuedConnection);
    }
    setIsProcessing(false);
}

void PopupModel::handleRewriteError(const QString &description, const QString &instructions)
{
    Log::print(u"Error rewriting: "_s + description);
    appendEntry(PopupTexts::errorPrefix + description);
    // The instructions come back, so they can be sent again.
    if (m_userInput.isEmpty())
        setUserInput(instructions);
    setIsProcessing(false);
}

void PopupModel::scheduleRewriteImageWindow(QPointer<PopupModel> popup, PopupPlatform &platform,
                                            const AIResponse &response, const QString &capturedText)
{
    QMetaObject::invokeMethod(
        &platform,
        [popup, platform = &platform, text = response.text, images = response.images, capturedText] {
            Log::print(u"Rewrite: Creating response window with "_s + QString::number(images.size()) + u" images"_s);
            platform->openResponseWindow(u"AI Generated Image"_s, text, capturedText, images);
            if (!popup)
                return;
            popup->appendEntry(
                PopupTexts::assistantPrefix + (text.isEmpty() ? u"Image successfully generated"_s : text), images);
            platform->activateOwnApplication();
        },
        Qt::QueuedConnection);
}

void PopupModel::reportMissingEditedImageAfterRewrite()
{
    Log::print(u"Rewrite: Image edit request acknowledged but no modified image was returned"_s);
    appendEntry(PopupTexts::imageEditApologyMessage());
    m_platform.activateOwnApplication();
}

QCoro::Task<void> PopupModel::deliverRewriteResult(QPointer<PopupModel> popup, QPointer<PopupPlatform> platform,
                                                   AppState &appState, Rewrite rewrite, QString result)
{
    if (!platform)
        co_return;
    const QString name = nameOrUnknown(rewrite.target);
    if (platform->isTerminated(rewrite.target)) {
        Log::print(u"Target application was closed. Copying result to clipboard instead."_s);
        platform->setClipboardText(result);
        reportUnpastedResult(popup, *platform, result, name + u" was closed, so the result is on the clipboard."_s);
        co_return;
    }
    // The window the text came from, not just its application: another window of it is another
    // document.
    if (platform->isWindowClosed(rewrite.target)) {
        Log::print(u"Target window was closed. Copying result to clipboard instead."_s);
        platform->setClipboardText(result);
        reportUnpastedResult(popup, *platform, result,
                             u"The "_s + name + u" window was closed, so the result is on the clipboard."_s);
        co_return;
    }
    if (rewrite.isSpreadsheet)
        co_await platform->wait(spreadsheetPasteDelay);
    if (!platform)
        co_return;
    // The paste goes to the previous application: make sure it is still this rewrite's target,
    // whatever was opened since.
    if (appState.previousApplication() != rewrite.target)
        appState.setPreviousApplication(rewrite.target);
    using PasteResult = AccessibilityHelper::PasteResult;
    const PasteResult pasted = co_await platform->pasteText(result);
    if (!platform || pasted == PasteResult::interrupted)
        co_return;
    if (pasted == PasteResult::pasted) {
        co_await platform->wait(reactivationDelay);
        if (!platform)
            co_return;
        platform->activateOwnApplication();
        co_return;
    }

    // Not pasted: the result goes where the user can take it, and the popup says why.
    bool toClipboard = true;
    QString line;
    switch (pasted) {
    case PasteResult::busy:
        // The running operation puts the user's clipboard back when it ends; the result goes after.
        co_await platform->waitUntilIdle(kIdleWaitLimit);
        if (!platform)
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
    default:
        line = u"The result could not be pasted; it is on the clipboard."_s;
        break;
    }
    if (toClipboard)
        platform->setClipboardText(result);
    reportUnpastedResult(popup, *platform, result, line);
}

void PopupModel::reportUnpastedResult(QPointer<PopupModel> popup, PopupPlatform &platform, const QString &result,
                                      const QString &line)
{
    if (!popup)
        return;
    popup->appendEntry(PopupTexts::assistantPrefix + result);
    popup->appendEntry(systemPrefix + line);
    platform.activateOwnApplication();
}
