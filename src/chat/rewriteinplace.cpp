// The rewrite in place: the popup's second mode.
#include "rewriteinplace.h"

#include "popupmodel.h"
#include "popupplatform.h"

#include "core/appstate.h"
#include "platform/log.h"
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
        setIsProcessing(false);
        return;
    }
    // The paste goes to AppState's previous application, so it must be this target.
    setTarget(*candidate);

    Rewrite rewrite;
    rewrite.target = *candidate;
    rewrite.isSpreadsheet = m_platform.isSpreadsheetApp(*candidate);
    Log::print(u"Target app for text operation: "_s + nameOrUnknown(*candidate) + u" ("_s
               + (candidate->bundleIdentifier.isEmpty() ? u"unknown bundle id"_s : candidate->bundleIdentifier)
               + u")"_s);
    Log::print(u"Is spreadsheet app: "_s + (rewrite.isSpreadsheet ? u"true"_s : u"false"_s));
    performRewrite(rewrite);
}

QCoro::Task<void> PopupModel::performRewrite(Rewrite rewrite)
{
    QPointer<PopupModel> self(this);
    PopupPlatform &platform = m_platform;
    platform.activate(rewrite.target);
    co_await platform.wait(targetActivationDelay);
    if (!self)
        co_return;
    co_await captureAndRewrite(std::move(rewrite));
}

QCoro::Task<void> PopupModel::captureAndRewrite(Rewrite rewrite)
{
    QPointer<PopupModel> self(this);
    const std::optional<QString> captured = co_await m_platform.copySelectedText();
    if (!self)
        co_return;
    if (!captured || captured->isEmpty()) {
        Log::print(u"No text available from the external app's selection."_s);
        setIsProcessing(false);
        co_return;
    }
    rewrite.capturedText = *captured;
    Log::print(u"Successfully captured text of length: "_s
               + QString::number(RewriteInPlace::characterCount(rewrite.capturedText)));
    Log::print(u"Captured text preview: "_s + RewriteInPlace::preview(rewrite.capturedText, capturedPreviewLength));

    const QString instructions = m_userInput;
    setUserInput(QString());
    rewrite.isEdit = isImageEditRequest(instructions);
    const QList<QByteArray> images = imagesForRequest(
        rewrite.isEdit, u"Image edit request detected in rewrite mode - including last generated image"_s);

    std::optional<QString> systemPrompt;
    QString prompt;
    if (rewrite.isEdit && m_lastGeneratedImage) {
        prompt = PopupTexts::imageEditPrompt(instructions);
        systemPrompt = PopupTexts::imageEditSystemInstruction();
    } else {
        prompt = RewriteInPlace::rewritePrompt(
            instructions, rewrite.capturedText, RewriteInPlace::isTabular(rewrite.capturedText, rewrite.isSpreadsheet));
    }

    const ProviderOutcome outcome = co_await askProvider(systemPrompt, prompt, images);
    if (!self)
        co_return;
    if (outcome.error)
        handleRewriteError(*outcome.error);
    else
        handleRewriteResponse(outcome.response, rewrite);
}

void PopupModel::handleRewriteResponse(const AIResponse &response, const Rewrite &rewrite)
{
    if (!response.images.isEmpty()) {
        setLastGeneratedImage(response.images.last());
        QMetaObject::invokeMethod(
            this,
            [this, text = response.text, images = response.images, captured = rewrite.capturedText] {
                openRewriteImageResponseWindow(text, images, captured);
            },
            Qt::QueuedConnection);
    } else if (rewrite.isEdit && m_lastGeneratedImage) {
        QMetaObject::invokeMethod(this, [this] { reportMissingEditedImageAfterRewrite(); }, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(
            this, [this, rewrite, text = response.text] { deliverRewriteResult(rewrite, text); },
            Qt::QueuedConnection);
    }
    setIsProcessing(false);
}

void PopupModel::handleRewriteError(const QString &description)
{
    Log::print(u"Error rewriting: "_s + description);
    setIsProcessing(false);
}

void PopupModel::openRewriteImageResponseWindow(const QString &text, const QList<QByteArray> &images,
                                                const QString &capturedText)
{
    Log::print(u"Rewrite: Creating response window with "_s + QString::number(images.size()) + u" images"_s);
    m_platform.openResponseWindow(u"AI Generated Image"_s, text, capturedText, images);
    appendEntry(PopupTexts::assistantPrefix + (text.isEmpty() ? u"Image successfully generated"_s : text), images);
    m_platform.activateOwnApplication();
}

void PopupModel::reportMissingEditedImageAfterRewrite()
{
    Log::print(u"Rewrite: Image edit request acknowledged but no modified image was returned"_s);
    appendEntry(PopupTexts::imageEditApologyMessage());
    m_platform.activateOwnApplication();
}

QCoro::Task<void> PopupModel::deliverRewriteResult(Rewrite rewrite, QString result)
{
    QPointer<PopupModel> self(this);
    PopupPlatform &platform = m_platform;
    if (platform.isTerminated(rewrite.target)) {
        Log::print(u"Target application was closed. Copying result to clipboard instead."_s);
        platform.setClipboardText(result);
        co_return;
    }
    if (rewrite.isSpreadsheet)
        co_await platform.wait(spreadsheetPasteDelay);
    if (!self)
        co_return;
    co_await platform.pasteText(result);
    if (!self)
        co_return;
    co_await platform.wait(reactivationDelay);
    if (!self)
        co_return;
    platform.activateOwnApplication();
}
