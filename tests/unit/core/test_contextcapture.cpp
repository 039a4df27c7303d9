/*
 * Exercises ContextCapturer against a fake platform: which piece of selection or clipboard content
 * a capture takes, the notices for oversized files, fetching web addresses, dropping late pages,
 * refreshing from the clipboard alone, and processing an address. The fixture builds AppSettings,
 * AppState, an AccessibilityHelper and the capturer in that order, each taking a reference to the
 * one before, and makes mousepad the front application. Each test puts content on the fake
 * pasteboard, runs a coroutine to its end with runToEnd, and then checks AppState. Page fetches
 * finish later, so tests block on the pageFetchFinished signal before checking the page text. A
 * FakeKeySender hook acts as the front application, copying text when the copy chord is released.
 */
#include "core/accessibilityhelper.h"
#include "core/appsettings.h"
#include "core/appstate.h"
#include "core/contextcapturer.h"
#include "desktop/credentialstore.h"
#include "fakeplatform.h"
#include "foundation/limits.h"
#include "testserver.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A paste whose outcome does not matter here.
QCoro::Task<> paste(AccessibilityHelper &helper, QString text, RunningApplication target)
{
    // The coroutine is awaited so callers can drive the paste with runToEnd, or hook into its key
    // events while it runs.
    co_await helper.pasteText(std::move(text), std::move(target));
}

// The front application in every test: the fixture makes it frontmost and the paste test pastes
// into it.
const RunningApplication mousepad{4242, 0x1400003, u"org.xfce.mousepad"_s, u"Mousepad"_s};
const QByteArray pngBytes("\x89PNG\r\n\x1a\npng-bytes", 17);

// Lays out one page with the given text, entirely in memory, and returns the PDF bytes.
QByteArray makePdf(const QString &text)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner scope matters: the painter and writer must be destroyed to finish the PDF and
        // flush it into bytes before they are returned.
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.setFont(QFont(u"DejaVu Sans"_s, 12));
        painter.drawText(QPointF(200, 400), text);
    }
    return bytes;
}

// The pages the fetches read, served on 127.0.0.1.
class PageServer
{
public:
    // Starts the server before any reply is registered. The /page reply carries a title and a
    // script so the tests can show that only body text ("Page body") becomes the context.
    PageServer()
    {
        m_server.start();
        m_server.setReply(u"/page"_s,
                          TestServer::Reply::html("<html><head><title>Title</title><script>var hidden = 1;</script>"
                                                  "</head><body><p>Page body</p></body></html>"));
        TestServer::Reply slow = TestServer::Reply::html("<p>Slow page</p>");
        // The delay gives PageArrivingAfterNewerContextIsDropped time to set a newer context
        // before this page arrives.
        slow.delay = 400ms;
        m_server.setReply(u"/slow"_s, slow);
        m_server.setReply(u"/missing"_s, TestServer::Reply::html("<h1>Not here</h1>", 404));
        m_server.setReply(u"/long"_s, TestServer::Reply::html(longPage()));
    }
    // A page of several megabytes, read in many pieces: its first and last words and a line of
    // filler words between them.
    static QByteArray longPage()
    {
        // 500,000 copies of the 7-byte "filler " make 3,500,000 bytes of filler, and
        // LongPageArrivesWhole counts all 500,000 of them in the result.
        return "<p>First words</p><p>" + QByteArray("filler ").repeated(500'000) + "</p><p>Last words</p>";
    }
    // Joins the server's base URL and a path such as "/page"; the path must begin with a slash.
    QString url(const QString &path) const { return m_server.baseUrl() + path; }

private:
    TestServer m_server;
};

// A connection to this port is refused: nothing listens on it.
const QString refusedUrl = u"http://127.0.0.1:1/"_s;

class ContextCaptureTest : public ::testing::Test
{
protected:
    // The credential store is filled before it moves into AppSettings, so the settings see an API
    // key from the start. The settings file lives in a fresh temporary directory, so no test sees
    // another's settings.
    ContextCaptureTest()
    {
        auto store = std::make_unique<MemoryCredentialStore>();
        store->write(u"gemini_api_key"_s, u"test-key"_s);
        settings = std::make_unique<AppSettings>(dir.path() + u"/q.conf"_s, std::move(store));
        state = std::make_unique<AppState>(*settings);
        helper = std::make_unique<AccessibilityHelper>(*fake.platform);
        capturer = std::make_unique<ContextCapturer>(*state, *fake.platform, *helper);
        // Captures and pastes treat mousepad as the application in front.
        fake.workspace->frontmost = mousepad;
    }

    // The front application copies `selection` when it gets the copy chord.
    void selectInFrontApp(const QString &selection)
    {
        // Replaces any earlier hook. Only the key-up step of the copy chord puts the selection on
        // the pasteboard, as a real copy would finish. Cases with nothing selected clear the hook
        // instead.
        fake.keys->onSend = [this, selection](const FakeKeySender::Event &event) {
            if (event.chord == KeySender::Chord::copy && event.step == KeySender::Step::keyUp)
                fake.pasteboard->put(textContent(selection));
        };
    }

    bool waitForFetch()
    {
        // The spy counts only emissions made after it exists, so the fetch must finish inside the
        // event loop that wait runs. wait returns false after 10 seconds without the signal, and
        // callers ASSERT on that result.
        QSignalSpy finished(capturer.get(), &ContextCapturer::pageFetchFinished);
        return finished.wait(10'000);
    }

    // Writes the bytes under the second temporary directory and returns the absolute path. QFile
    // closes and flushes when out is destroyed at return, before the caller uses the path.
    QString file(const QString &name, const QByteArray &bytes) const
    {
        QFile out(files.filePath(name));
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        return out.fileName();
    }

    // One file URL in a text/uri-list entry, ended with CRLF as lines of that format are.
    static PasteboardContent uriList(const QString &path)
    {
        return PasteboardContent{{{u"text/uri-list"_s, QUrl::fromLocalFile(path).toEncoded() + "\r\n"}}};
    }

    // Fields are destroyed in reverse order, so the capturer goes first and nothing it refers to
    // is destroyed before it.
    QTemporaryDir dir;
    QTemporaryDir files;
    FakePlatform fake;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<AppState> state;
    std::unique_ptr<AccessibilityHelper> helper;
    std::unique_ptr<ContextCapturer> capturer;
    LogCapture log;
};

// The context a capture should leave in AppState; empty text and lists mean nothing of that kind.
struct Expected
{
    ClipboardContentType type;
    QString text;
    QList<QByteArray> images;
    QList<QByteArray> videos;
};

// The selected text is trimmed before comparing, so whitespace around the extracted text does not
// matter. name labels each failure with its case.
void expectContext(const AppState &state, const Expected &expected, const std::string &name)
{
    EXPECT_EQ(state.lastClipboardType(), expected.type) << name;
    EXPECT_EQ(state.selectedText().trimmed(), expected.text) << name;
    EXPECT_EQ(state.selectedImages(), expected.images) << name;
    EXPECT_EQ(state.selectedVideos(), expected.videos) << name;
}

} // namespace

TEST_F(ContextCaptureTest, CaptureTakesTheFirstMatchInOrder)
{
    // The same PDF is reused both as pasteboard data and as a file with an upper-case extension.
    const QByteArray pdf = makePdf(u"Hello PDF"_s);
    const QString upperPdf = file(u"Report.PDF"_s, pdf);
    const QString movie = file(u"clip.mov"_s, "quicktime-bytes");
    const QString webm = file(u"clip.webm"_s, "webm-bytes");
    const QString fifo = files.filePath(u"pipe.pdf"_s);
    // A FIFO named .pdf is not a regular file, and opening one for reading blocks until a writer
    // appears. The case expects the capture to pass over it to the selection.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    struct Case
    {
        std::string name;
        PasteboardContent content;
        QString selection; // "" when the front application has nothing selected
        Expected expected;
        // Whether the capture sent any key events, that is, simulated a copy to read the
        // selection.
        bool copyMade;
    };
    // The cases fix the order PDF, then video, then image, then selection, then clipboard text.
    // PDF, video or image content wins without a copy being made, even when there is a selection.
    // An unreadable PDF still counts as a PDF and gives empty text. A copied file that is neither
    // a PDF nor a supported video falls through to the selection.
    const Case cases[] = {
        {"pdf data",
         {{{u"application/pdf"_s, pdf}, {u"text/plain"_s, "t"}}},
         u"sel"_s,
         {ClipboardContentType::pdf, u"Hello PDF"_s, {}, {}},
         false},
        {"pdf file with capital extension",
         uriList(upperPdf),
         u"sel"_s,
         {ClipboardContentType::pdf, u"Hello PDF"_s, {}, {}},
         false},
        {"unreadable pdf bytes",
         {{{u"application/pdf"_s, "%PDF-1.4 broken"}}},
         u""_s,
         {ClipboardContentType::pdf, u""_s, {}, {}},
         false},
        {"a fifo named as pdf is not read",
         uriList(fifo),
         u"sel"_s,
         {ClipboardContentType::text, u"sel"_s, {}, {}},
         true},
        {"mp4 data before images",
         {{{u"image/png"_s, pngBytes}, {u"video/mp4"_s, "mp4-bytes"}}},
         u"sel"_s,
         {ClipboardContentType::video, u""_s, {}, {"mp4-bytes"}},
         false},
        {"any other video type",
         {{{u"video/webm"_s, "webm-data"}}},
         u""_s,
         {ClipboardContentType::video, u""_s, {}, {"webm-data"}},
         false},
        {"mov file", uriList(movie), u""_s, {ClipboardContentType::video, u""_s, {}, {"quicktime-bytes"}}, false},
        {"mov file copied by a file manager",
         {{{u"x-special/gnome-copied-files"_s, "copy\n" + QUrl::fromLocalFile(movie).toEncoded()}}},
         u""_s,
         {ClipboardContentType::video, u""_s, {}, {"quicktime-bytes"}},
         false},
        {"unsupported movie file goes on to the selection",
         uriList(webm),
         u"sel"_s,
         {ClipboardContentType::text, u"sel"_s, {}, {}},
         true},
        {"image and text with a selection",
         {{{u"text/plain"_s, "t"}, {u"image/png"_s, pngBytes}}},
         u"sel"_s,
         {ClipboardContentType::image, u""_s, {pngBytes}, {}},
         false},
        {"jpeg before gif",
         {{{u"image/gif"_s, "gif"}, {u"image/jpeg"_s, "jpeg"}}},
         u""_s,
         {ClipboardContentType::image, u""_s, {"jpeg"}, {}},
         false},
        {"any other image type",
         {{{u"image/bmp"_s, "bmp"}}},
         u""_s,
         {ClipboardContentType::image, u""_s, {"bmp"}, {}},
         false},
        {"selection before clipboard text",
         textContent(u"clip"_s),
         u"sel"_s,
         {ClipboardContentType::text, u"sel"_s, {}, {}},
         true},
        {"host name without scheme",
         textContent(u"example.com"_s),
         u""_s,
         {ClipboardContentType::text, u"example.com"_s, {}, {}},
         true},
        {"ftp address is text",
         textContent(u"ftp://example.com/f"_s),
         u""_s,
         {ClipboardContentType::text, u"ftp://example.com/f"_s, {}, {}},
         true},
        {"nothing", {}, u""_s, {ClipboardContentType::none, u""_s, {}, {}}, true},
    };
    for (const Case &c : cases) {
        // Stale images are set before each case, so every case shows that the capture replaces the
        // earlier images.
        state->setSelectedImages({"stale"});
        fake.pasteboard->put(c.content);
        // Clearing the events and the hook keeps one case's selection and copy from leaking into
        // the next.
        fake.keys->events.clear();
        fake.keys->onSend = nullptr;
        if (!c.selection.isEmpty())
            selectInFrontApp(c.selection);
        runToEnd(capturer->captureSelectionContext());
        expectContext(*state, c.expected, c.name);
        // Any key event shows that a copy chord was sent to the front application.
        EXPECT_EQ(!fake.keys->events.isEmpty(), c.copyMade) << c.name;
        // The simulated copy puts the earlier clipboard back.
        EXPECT_EQ(fake.pasteboard->content(), c.content) << c.name;
    }
}

// What a capture leaves out over a limit is said in one line with the context it ends with; a capture
// within the limits leaves no line from an earlier one.
TEST_F(ContextCaptureTest, CaptureSaysWhatItLeftOutAndWhy)
{
    // One MiB over the captured-file limit; the expected notices report it as 21 MB against a 20
    // MB limit.
    const QByteArray large(Limits::capturedFileBytes + Limits::miB, 'x');
    struct Case
    {
        std::string name;
        PasteboardContent content;
        Expected expected;
        QString notice;
    };
    const Case cases[] = {
        {"image data over its limit",
         {{{u"image/png"_s, large}}},
         {ClipboardContentType::text, u"sel"_s, {}, {}},
         u"The copied image/png data is 21 MB, over the 20 MB limit for a captured file; it is not used."_s},
        {"copied file over its limit",
         uriList(file(u"large.mp4"_s, large)),
         {ClipboardContentType::text, u"sel"_s, {}, {}},
         u"The copied file large.mp4 is 21 MB, over the 20 MB limit for a captured file; it is not read."_s},
        {"within the limits", textContent(u"clip"_s), {ClipboardContentType::text, u"sel"_s, {}, {}}, u""_s},
    };
    for (const Case &c : cases) {
        // A stale notice proves that a capture within the limits clears it to "".
        state->setCaptureNotice(u"stale"_s);
        fake.pasteboard->put(c.content);
        fake.keys->events.clear();
        fake.keys->onSend = nullptr;
        // With a selection ready, content that is over the limit is passed over and the selection
        // becomes the context.
        selectInFrontApp(u"sel"_s);
        runToEnd(capturer->captureSelectionContext());
        expectContext(*state, c.expected, c.name);
        EXPECT_EQ(state->captureNotice(), c.notice) << c.name;
        // The log line stays as it was.
        if (!c.notice.isEmpty()) {
            // The same notice appears in the log, prefixed with "Error: ".
            EXPECT_TRUE(log.contains(u"Error: "_s + c.notice)) << c.name;
        }
    }
}

TEST_F(ContextCaptureTest, CaptureFetchesAWebAddressInAnyLetterCase)
{
    PageServer server;
    const QString address = server.url(u"/page"_s).replace(u"http"_s, u"HTTP"_s);
    fake.pasteboard->put(textContent(address));
    runToEnd(capturer->captureSelectionContext());
    expectContext(*state, {ClipboardContentType::url, address, {}, {}}, "before the page");
    ASSERT_TRUE(waitForFetch());
    expectContext(*state, {ClipboardContentType::url, u"Page body"_s, {}, {}}, "page");
}

TEST_F(ContextCaptureTest, LongPageArrivesWhole)
{
    PageServer server;
    fake.pasteboard->put(textContent(server.url(u"/long"_s)));
    runToEnd(capturer->captureSelectionContext());
    ASSERT_TRUE(waitForFetch());
    // Checks only the ends and the count, since the text runs to megabytes.
    const QString text = state->selectedText();
    EXPECT_TRUE(text.startsWith(u"First words"_s)) << text.left(40).toStdString();
    EXPECT_TRUE(text.endsWith(u"Last words"_s)) << text.right(40).toStdString();
    EXPECT_EQ(text.count(u"filler"_s), 500'000);
}

TEST_F(ContextCaptureTest, ErrorPageBecomesTheContext)
{
    PageServer server;
    fake.pasteboard->put(textContent(server.url(u"/missing"_s)));
    runToEnd(capturer->captureSelectionContext());
    ASSERT_TRUE(waitForFetch());
    // A 404 reply still gives its page text as the context, and the type stays url.
    EXPECT_EQ(state->selectedText(), u"Not here"_s);
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::url);

    // Whatever the status, the server's page is its answer; Qt files some of these among its
    // protocol and proxy errors.
    TestServer pages;
    ASSERT_TRUE(pages.start());
    // Each status gets its own path and page, so the text shows which reply was read. The same
    // capturer serves every status, and each fetch is awaited before the next begins.
    for (const int status : {400, 401, 407, 418, 429, 500, 503}) {
        SCOPED_TRACE(status);
        const QString path = u"/status/"_s + QString::number(status);
        pages.setReply(path,
                       TestServer::Reply::html("<h1>Status page " + QByteArray::number(status) + "</h1>", status));
        fake.pasteboard->put(textContent(pages.baseUrl() + path));
        runToEnd(capturer->captureSelectionContext());
        ASSERT_TRUE(waitForFetch());
        EXPECT_EQ(state->selectedText(), u"Status page "_s + QString::number(status));
        EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::url);
    }
}

TEST_F(ContextCaptureTest, FailedFetchKeepsTheAddress)
{
    // The fetch fails, so the address itself stays the selected text and an error line is logged.
    fake.pasteboard->put(textContent(refusedUrl));
    runToEnd(capturer->captureSelectionContext());
    ASSERT_TRUE(waitForFetch());
    EXPECT_EQ(state->selectedText(), refusedUrl);
    const QStringList lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
        return line.startsWith(u"Error fetching URL: Connection refused"_s);
    })) << lines.join(u'\n').toStdString();
}

// A page that redirects is followed to another web page, never to a file on this machine: the
// address then stays the context and the log says the fetch failed.
TEST_F(ContextCaptureTest, RedirectsOfAPageReachOnlyWebPages)
{
    TestServer pages;
    ASSERT_TRUE(pages.start());
    pages.setReply(u"/elsewhere"_s, TestServer::Reply::html("<p>The page moved here</p>"));
    const QString secret = file(u"secret.html"_s, "<p>A file of this machine</p>");
    struct Case
    {
        QString location;
        QString context; // "" for the address itself
    } cases[] = {
        {pages.baseUrl() + u"/elsewhere"_s, u"The page moved here"_s},
        {QUrl::fromLocalFile(secret).toString(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.location.toStdString());
        // The /moved reply is replaced on each pass, so only its Location header differs between
        // cases.
        TestServer::Reply moved = TestServer::Reply::html("<p>Moved</p>", 302);
        moved.headers.append({"Location", c.location.toUtf8()});
        pages.setReply(u"/moved"_s, moved);
        const QString address = pages.baseUrl() + u"/moved"_s;
        // Only log lines written after this point are searched, so an error from an earlier case
        // cannot count for this one.
        const qsizetype linesBefore = log.lines().size();
        fake.pasteboard->put(textContent(address));
        runToEnd(capturer->captureSelectionContext());
        ASSERT_TRUE(waitForFetch());
        // A followed redirect gives the target page's text. A refused one leaves the address, and
        // the failed flag must then be set.
        EXPECT_EQ(state->selectedText(), c.context.isEmpty() ? address : c.context);
        const QStringList lines = log.lines().mid(linesBefore);
        const bool failed = std::any_of(lines.cbegin(), lines.cend(),
                                        [](const QString &line) { return line.startsWith(u"Error fetching URL: "_s); });
        EXPECT_EQ(failed, c.context.isEmpty()) << lines.join(u'\n').toStdString();
    }
}

TEST_F(ContextCaptureTest, PageArrivingAfterNewerContextIsDropped)
{
    PageServer server;
    fake.pasteboard->put(textContent(server.url(u"/slow"_s)));
    runToEnd(capturer->captureSelectionContext());
    // The fetch is under way here; the 400 ms delay keeps the page from arriving before the
    // refresh below.
    ASSERT_EQ(state->lastClipboardType(), ClipboardContentType::url);
    fake.pasteboard->put(textContent(u"newer words"_s));
    // The refresh sets the newer context before the slow page arrives, so that page must be
    // discarded.
    runToEnd(capturer->refreshFromClipboard());
    ASSERT_TRUE(waitForFetch());
    expectContext(*state, {ClipboardContentType::text, u"newer words"_s, {}, {}}, "after the slow page");

    // A clearing by the popup counts as newer context too.
    fake.pasteboard->put(textContent(server.url(u"/slow"_s)));
    runToEnd(capturer->captureSelectionContext());
    // Clearing the text by hand while the fetch runs also makes the arriving page out of date.
    state->setSelectedText(QString());
    ASSERT_TRUE(waitForFetch());
    EXPECT_EQ(state->selectedText(), QString());
}

TEST_F(ContextCaptureTest, RefreshPrefersAnAddressAndKeepsTheContextUntilThePageArrives)
{
    PageServer server;
    state->setSelectedText(u"previous"_s);
    state->setSelectedImages({pngBytes});
    // Only the scheme is upper-cased, as in the capture test, to show a refresh accepts it too.
    const QString address = server.url(u"/page"_s).replace(u"http:"_s, u"HTTP:"_s);
    // Image data and an address are both on the clipboard, and the address wins. Until the page
    // arrives the earlier text and images stay, with only the type switched to url. When it
    // arrives, its text replaces both.
    fake.pasteboard->put(PasteboardContent{{{u"image/png"_s, pngBytes}, {u"text/plain"_s, address.toUtf8()}}});
    runToEnd(capturer->refreshFromClipboard());
    expectContext(*state, {ClipboardContentType::url, u"previous"_s, {pngBytes}, {}}, "before the page");
    ASSERT_TRUE(waitForFetch());
    expectContext(*state, {ClipboardContentType::url, u"Page body"_s, {}, {}}, "page");
    // A refresh reads the clipboard only and never sends a copy chord.
    EXPECT_TRUE(fake.keys->events.isEmpty());
}

TEST_F(ContextCaptureTest, RefreshReadsTheClipboardAloneInItsOrder)
{
    const QByteArray pdf = makePdf(u"Refreshed PDF"_s);
    // A selection is ready but must never be taken: every expected result comes from the
    // clipboard, and no key event may be sent.
    selectInFrontApp(u"never taken"_s);
    struct Case
    {
        std::string name;
        PasteboardContent content;
        Expected expected;
    };
    const Case cases[] = {
        {"pdf before video",
         {{{u"video/mp4"_s, "v"}, {u"application/pdf"_s, pdf}}},
         {ClipboardContentType::pdf, u"Refreshed PDF"_s, {}, {}}},
        {"video before image",
         {{{u"image/png"_s, pngBytes}, {u"video/quicktime"_s, "q"}}},
         {ClipboardContentType::video, u""_s, {}, {"q"}}},
        {"image before text",
         {{{u"text/plain"_s, "t"}, {u"image/tiff"_s, "tiff"}}},
         {ClipboardContentType::image, u""_s, {"tiff"}, {}}},
        {"text", textContent(u"just text"_s), {ClipboardContentType::text, u"just text"_s, {}, {}}},
        {"nothing", {}, {ClipboardContentType::none, u""_s, {}, {}}},
    };
    for (const Case &c : cases) {
        fake.pasteboard->put(c.content);
        runToEnd(capturer->refreshFromClipboard());
        expectContext(*state, c.expected, c.name);
    }
    EXPECT_TRUE(fake.keys->events.isEmpty());
}

TEST_F(ContextCaptureTest, RefreshLeavesAContextSetWhileItLookedForMedia)
{
    // The clipboard holds no media; while the refresh looks for some (off the UI thread), a
    // capture sets a newer context, which the refresh's text or nothing must not replace.
    const std::pair<std::string, PasteboardContent> cases[] = {{"text", textContent(u"older words"_s)},
                                                               {"nothing", {}}};
    for (const auto &[name, content] : cases) {
        fake.pasteboard->put(content);
        // The refresh is started but not yet run to its end, so the newer context below is set
        // before the refresh finishes.
        QCoro::Task<> refresh = capturer->refreshFromClipboard();
        state->setSelectedText(u"newer words"_s);
        state->setLastClipboardType(ClipboardContentType::text);
        runToEnd(std::move(refresh));
        expectContext(*state, {ClipboardContentType::text, u"newer words"_s, {}, {}}, name);
    }
}

TEST_F(ContextCaptureTest, ProcessURLAcceptsOnlyLowerCaseSchemes)
{
    PageServer server;
    const QString upper = server.url(u"/page"_s).replace(u"http:"_s, u"HTTP:"_s);
    // An upper-case scheme, an empty clipboard and a host name without a scheme are all rejected.
    // Each logs the same line and leaves processing off.
    for (const PasteboardContent &content : {textContent(upper), PasteboardContent{}, textContent(u"example.com"_s)}) {
        fake.pasteboard->put(content);
        runToEnd(capturer->processURLFromClipboard());
        EXPECT_EQ(log.lines().last(), u"No valid URL found in clipboard"_s);
        EXPECT_FALSE(state->isProcessing());
    }

    fake.pasteboard->put(textContent(server.url(u"/page"_s)));
    // The type and images set here survive: processing an address changes only the selected text,
    // unlike a capture, which switches the type to url and drops the images.
    state->setLastClipboardType(ClipboardContentType::image);
    state->setSelectedImages({pngBytes});
    QSignalSpy processing(state.get(), &AppState::isProcessingChanged);
    runToEnd(capturer->processURLFromClipboard());
    // Two changes: processing turned on, then off.
    ASSERT_EQ(processing.count(), 2);
    EXPECT_FALSE(state->isProcessing());
    expectContext(*state, {ClipboardContentType::image, u"Page body"_s, {pngBytes}, {}}, "processed");
}

TEST_F(ContextCaptureTest, ProcessURLReportsTransportErrors)
{
    fake.pasteboard->put(textContent(refusedUrl));
    // After a transport error, the earlier text stays and processing is off again.
    state->setSelectedText(u"kept"_s);
    runToEnd(capturer->processURLFromClipboard());
    EXPECT_FALSE(state->isProcessing());
    EXPECT_EQ(state->selectedText(), u"kept"_s);
    EXPECT_TRUE(log.lines().last().startsWith(u"Error processing URL: Connection refused"_s))
        << log.lines().last().toStdString();
}

TEST_F(ContextCaptureTest, CaptureWaitsForARunningPasteToPutTheClipboardBack)
{
    const PasteboardContent image{{{u"image/png"_s, pngBytes}}};
    fake.pasteboard->put(image);
    // Mid-paste the clipboard holds the pasted text; a capture asked for then must not see it.
    std::optional<QCoro::Task<>> capture;
    // The hook fires on the paste's key events, but only the first starts a capture. At that
    // moment the capture must not yet have set any context from the clipboard the paste is using.
    fake.keys->onSend = [&](const FakeKeySender::Event &) {
        if (!capture) {
            capture.emplace(capturer->captureSelectionContext());
            EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::none);
        }
    };
    runToEnd(paste(*helper, u"pasted"_s, mousepad));
    // Relies on the paste having sent at least one key event, which creates the capture. Once the
    // paste ends, the capture sees the restored image.
    runToEnd(std::move(*capture));
    expectContext(*state, {ClipboardContentType::image, u""_s, {pngBytes}, {}}, "after the paste");
}
