#include "contextcapturer.h"

#include "accessibilityhelper.h"
#include "desktop/pasteboard.h"
#include "desktop/platform.h"
#include "foundation/fetch.h"
#include "foundation/htmltext.h"
#include "foundation/limits.h"
#include "foundation/log.h"
#include "foundation/network.h"
#include "pasteboardreaders.h"
#include "pdfextraction.h"

#include <qcoro/qcorofuture.h>
#include <QPointer>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <utility>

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

// The line of a clipboard text over the limit for captured text.
QString clipboardTextTooLarge()
{
    return u"The clipboard text is larger than the "_s + Limits::sizeText(Limits::capturedTextBytes)
        + u" limit for captured text; it is not used."_s;
}

} // namespace

ContextCapturer::ContextCapturer(AppState &appState, Platform &platform, AccessibilityHelper &helper, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_platform(platform)
    , m_helper(helper)
{
    connect(&m_helper, &AccessibilityHelper::copyAnswered, this, &ContextCapturer::copyAnswered);
}

ContextCapturer::~ContextCapturer() = default;

bool ContextCapturer::isBusy() const
{
    return m_helper.isBusy();
}

QString ContextCapturer::extractText(const QByteArray &html)
{
    if (std::optional<QString> text = HtmlText::toPlainText(html))
        return *text;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString source = decoder.decode(html);
    return decoder.hasError() ? QString() : source;
}

ContextCapturer::CapturedMedia ContextCapturer::readMedia(const PasteboardContent &content)
{
    PasteboardReaders::LimitNotices notices;
    CapturedMedia media;
    if (std::optional<QByteArray> pdf = PasteboardReaders::readPDFData(content)) {
        // A document that would take too long or too much memory gives the text read until then.
        PdfExtraction::Result extracted = PdfExtraction::extract(*pdf, PdfExtraction::defaultHelperPath());
        if (const QString error = PdfExtraction::errorMessage(extracted); !error.isEmpty()) {
            Log::print(error);
            notices.add(error.startsWith(u"Error: "_s) ? error.mid(7) : error);
        }
        media = {ClipboardContentType::pdf, std::move(extracted.text), {}, {}};
    } else if (std::optional<QByteArray> video = PasteboardReaders::readVideoData(content)) {
        media = {ClipboardContentType::video, QString(), std::move(*video), {}};
    } else if (std::optional<QByteArray> image = PasteboardReaders::readImageData(content)) {
        media = {ClipboardContentType::image, QString(), std::move(*image), {}};
    }
    media.notices = notices.lines();
    return media;
}

QCoro::Task<bool> ContextCapturer::captureMedia(PasteboardContent content)
{
    QPointer<ContextCapturer> self(this);
    const quint64 started = m_appState.contextGeneration();
    // Files named on the clipboard are read, and PDF text extracted, off the UI thread.
    const CapturedMedia media = co_await QtConcurrent::run(&ContextCapturer::readMedia, std::move(content));
    // What was left out goes with whatever this capture ends with.
    if (self && m_appState.contextGeneration() == started)
        m_notices += media.notices;
    if (media.type == ClipboardContentType::none)
        co_return false;
    // A newer capture or a clearing while the media was read wins.
    if (!self || m_appState.contextGeneration() != started)
        co_return true;
    switch (media.type) {
    case ClipboardContentType::pdf:
        m_appState.setContext({ClipboardContentType::pdf, media.text, {}, {}, m_notices.join(u' ')});
        break;
    case ClipboardContentType::video:
        m_appState.setContext({ClipboardContentType::video, QString(), {}, {media.bytes}, m_notices.join(u' ')});
        break;
    default:
        m_appState.setContext({ClipboardContentType::image, QString(), {media.bytes}, {}, m_notices.join(u' ')});
        break;
    }
    co_return true;
}

QCoro::Task<QString> ContextCapturer::clipboardText()
{
    const PasteboardRead read = co_await m_platform.pasteboard().readText();
    if (read.status == PasteboardReadStatus::tooLarge) {
        Log::print(u"Error: "_s + clipboardTextTooLarge());
        m_notices.append(clipboardTextTooLarge());
        co_return QString();
    }
    if (!read.isComplete())
        Log::print(u"Clipboard text not read: "_s + read.problem() + u"."_s);
    co_return read.content.text().value_or(QString());
}

QCoro::Task<> ContextCapturer::captureSelectionContext()
{
    QPointer<ContextCapturer> self(this);
    // While a simulated copy or paste runs, the clipboard holds its passing content: it is read
    // once the user's own is back.
    co_await m_helper.waitUntilIdle();
    if (!self)
        co_return;
    const quint64 started = m_appState.contextGeneration();
    Pasteboard &pasteboard = m_platform.pasteboard();

    m_notices.clear();
    // One read of the whole clipboard serves the media readers and the copy's save.
    const PasteboardRead clipboard = co_await pasteboard.save();
    if (!self)
        co_return;
    if (!clipboard.isComplete() && clipboard.status != PasteboardReadStatus::failed)
        m_notices.append(u"The clipboard could not be saved ("_s + clipboard.problem() + u", limit "_s
                         + Limits::sizeText(Limits::clipboardSaveBytes) + u" in "_s
                         + QString::number(std::chrono::duration<double>(Limits::clipboardReadTimeout).count())
                         + u" s), so the selection was not copied and the clipboard left as it is."_s);
    if (clipboard.isComplete()) {
        const bool media = co_await captureMedia(clipboard.content);
        if (media || !self)
            co_return;
    }

    const std::optional<QString> copied = co_await m_helper.copySelectedText(clipboard);
    if (!self || m_appState.contextGeneration() != started)
        co_return;
    if (copied) {
        m_appState.setContext({ClipboardContentType::text, *copied, {}, {}, m_notices.join(u' ')});
        co_return;
    }

    // Read after the copy, which has put the earlier clipboard content back. An owner that did
    // not answer the first read is not asked again.
    QString text;
    if (clipboard.status != PasteboardReadStatus::timedOut)
        text = co_await clipboardText();
    if (!self || m_appState.contextGeneration() != started)
        co_return;
    if (const std::optional<QUrl> url = webAddress(text, false)) {
        m_appState.setContext({ClipboardContentType::url, text, {}, {}, m_notices.join(u' ')});
        fetchPage(*url, FetchKind::capture, m_appState.contextGeneration());
        co_return;
    }
    if (!text.isEmpty())
        m_appState.setContext({ClipboardContentType::text, text, {}, {}, m_notices.join(u' ')});
    else
        m_appState.setContext({ClipboardContentType::none, QString(), {}, {}, m_notices.join(u' ')});
}

QCoro::Task<> ContextCapturer::refreshFromClipboard()
{
    QPointer<ContextCapturer> self(this);
    co_await m_helper.waitUntilIdle();
    if (!self)
        co_return;
    const quint64 started = m_appState.contextGeneration();
    m_notices.clear();
    const PasteboardRead clipboard = co_await m_platform.pasteboard().save();
    if (!self || m_appState.contextGeneration() != started)
        co_return;
    // A clipboard too large to read whole still has its text looked at, within that text's limit.
    QString text;
    if (clipboard.isComplete())
        text = clipboard.content.text().value_or(QString());
    else
        text = co_await clipboardText();
    if (!self || m_appState.contextGeneration() != started)
        co_return;

    if (const std::optional<QUrl> url = webAddress(text, false)) {
        // The earlier context stays until the page arrives.
        m_appState.setLastClipboardType(ClipboardContentType::url);
        fetchPage(*url, FetchKind::refresh, m_appState.contextGeneration());
        co_return;
    }
    if (clipboard.isComplete()) {
        const bool media = co_await captureMedia(clipboard.content);
        if (media || !self)
            co_return;
        // A newer capture or a clearing while the media was looked for wins.
        if (m_appState.contextGeneration() != started)
            co_return;
    }
    if (text.toUtf8().size() > Limits::capturedTextBytes) {
        Log::print(u"Error: "_s + clipboardTextTooLarge());
        m_notices.append(clipboardTextTooLarge());
        m_appState.setContext({ClipboardContentType::none, QString(), {}, {}, m_notices.join(u' ')});
    } else if (!text.isEmpty()) {
        m_appState.setContext({ClipboardContentType::text, text, {}, {}, m_notices.join(u' ')});
    } else {
        m_appState.setContext({ClipboardContentType::none, QString(), {}, {}, m_notices.join(u' ')});
    }
}

QCoro::Task<> ContextCapturer::processURLFromClipboard()
{
    QPointer<ContextCapturer> self(this);
    co_await m_helper.waitUntilIdle();
    if (!self)
        co_return;
    const QString text = co_await clipboardText();
    if (!self)
        co_return;
    const std::optional<QUrl> url = webAddress(text, true);
    if (!url) {
        Log::print(u"No valid URL found in clipboard"_s);
        co_return;
    }
    m_appState.setIsProcessing(true);
    co_await fetchPage(*url, FetchKind::processing, m_appState.contextGeneration());
}

QCoro::Task<> ContextCapturer::fetchPage(QUrl url, FetchKind kind, quint64 generation)
{
    QPointer<ContextCapturer> self(this);
    QNetworkRequest request(url);
    Network::FetchBounds bounds;
    bounds.maxBytes = Limits::pageBytes;
    bounds.transferTimeout = Limits::pageTransferTimeout;
    bounds.redirects = Network::Redirects::noLessSafe;
    QCoro::Task<Network::FetchResult> fetching = Network::get(Network::manager(), request, bounds);
    Network::FetchResult page = co_await std::move(fetching);
    if (!self)
        co_return;
    // Whatever status the server answered with, its page is the context; only a page past the limit
    // or a failed connection is an error.
    if (page.end != Network::FetchEnd::answered) {
        const QString message = page.end == Network::FetchEnd::tooLarge ? u"The page is larger than the "_s
                + Limits::sizeText(Limits::pageBytes) + u" limit for a captured page."_s
                                                                        : page.errorText;
        if (kind == FetchKind::processing) {
            m_appState.setIsProcessing(false);
            Log::print(u"Error processing URL: "_s + message);
        } else {
            Log::print(u"Error fetching URL: "_s + message);
        }
        Q_EMIT pageFetchFinished(url);
        co_return;
    }

    // The status is not examined: an error page's text becomes the context.
    const QString text = co_await QtConcurrent::run(&ContextCapturer::extractText, std::move(page.body));
    if (!self)
        co_return;
    const bool current = m_appState.contextGeneration() == generation;
    switch (kind) {
    case FetchKind::capture:
        if (current)
            m_appState.setSelectedText(text);
        break;
    case FetchKind::refresh:
        if (current) {
            m_appState.setSelectedText(text);
            m_appState.setSelectedImages({});
            m_appState.setSelectedVideos({});
        }
        break;
    case FetchKind::processing:
        if (current)
            m_appState.setSelectedText(text);
        m_appState.setIsProcessing(false);
        break;
    }
    Q_EMIT pageFetchFinished(url);
}
