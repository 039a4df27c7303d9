// The platform layer against the real X server of the test session: the clipboard through xclip,
// mousepad as the application we copy from and paste into, openbox as the window manager.
#include "core/accessibilityhelper.h"
#include "core/appsettings.h"
#include "core/appstate.h"
#include "e2esupport.h"
#include "platform/credentialstore.h"
#include "platform/keysender.h"
#include "platform/pasteboard.h"
#include "platform/platform.h"
#include "platform/workspace.h"
#include "testserver.h"
#include "testsupport.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <iostream>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// End-to-end tests that drive the application's platform layer, plus AppState and its
// accessibility helper built on it, against a live X session. One Platform instance is created on
// first use and shared by every test for the rest of the process. Helpers make PNG and PDF bytes,
// write temporary files, and put data on the clipboard or read it back with xclip. Mousepad runs a
// real editor window located with xdotool, and the fixture gives each test a fresh AppState over
// that shared platform. Tests check the copy, capture and paste results and that the user's
// earlier clipboard content is back afterwards.
Platform &platform()
{
    static std::unique_ptr<Platform> instance = Platform::createDefault();
    return *instance;
}

// Encodes a 32×24 solid-colour image as PNG in memory; tests compare clipboard reads against the
// exact bytes returned here.
QByteArray pngBytes()
{
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray pdfBytes(const QString &text)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The writer and painter live in their own block so both are destroyed, finishing the PDF
        // into the buffer, before the bytes are returned.
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.drawText(QPointF(200, 400), text);
    }
    return bytes;
}

// Returns the full path inside the temporary directory; the QFile closes when it goes out of
// scope, so the bytes are on disk before the caller uses the path.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

// Puts `bytes` on the clipboard as `mimeType` through xclip, which then owns it.
void xclipSet(const QByteArray &bytes, const QString &mimeType = u"text/plain"_s)
{
    // The count is taken before xclip runs, so the wait below can tell when the clipboard has seen
    // the new owner.
    const qint64 before = platform().pasteboard().changeCount();
    // xclip reads the bytes from standard input (-i) and offers them under the given target; a
    // failing ASSERT returns from this helper early.
    const E2E::CommandResult result =
        E2E::run(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-t"_s, mimeType, u"-i"_s}, 10s, bytes);
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    // Our clipboard learns of the new owner through the event loop.
    ASSERT_TRUE(E2E::waitUntil([&] { return platform().pasteboard().changeCount() != before; }, 5s));
}

// Reads the clipboard as the given target, by default UTF8_STRING; on failure it returns a marker
// string that never equals the expected bytes, so the comparison fails with a readable value.
QByteArray xclipGet(const QString &mimeType = u"UTF8_STRING"_s)
{
    const E2E::CommandResult result =
        E2E::run(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s, u"-t"_s, mimeType}, 10s);
    return result.exitCode == 0 ? result.out : QByteArray("<xclip failed>");
}

// A mousepad window on a file of its own, closed again at the end.
class Mousepad
{
public:
    // --disable-server keeps each editor in its own process, so the pid found by xdotool belongs
    // to this window only.
    explicit Mousepad(const QString &path)
    {
        m_process.start(u"mousepad"_s, {u"--disable-server"_s, path});
        m_process.waitForStarted(5000);
        // search --sync blocks until a visible window of this pid exists, for at most 20 s.
        const E2E::CommandResult found =
            E2E::run(u"xdotool"_s,
                     {u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(m_process.processId())},
                     20s);
        // xdotool prints one window id per line and the last one is kept. Empty output still
        // splits into one empty element, which converts to 0, so "no window" shows up as window()
        // == 0.
        const QList<QByteArray> ids = found.out.trimmed().split('\n');
        m_window = ids.isEmpty() ? 0 : ids.last().toULongLong();
    }
    // Killing and waiting here means no mousepad window outlives its test; the last test depends
    // on no application being in front.
    ~Mousepad()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    quint64 window() const { return m_window; }
    qint64 pid() const { return m_process.processId(); }
    // Waiting until the platform itself reports this pid as frontmost means later keystrokes and
    // copies reach mousepad and not the window that was in front before.
    void activate() const
    {
        E2E::run(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, QString::number(m_window)});
        E2E::waitUntil(
            [this] {
                const auto front = platform().workspace().frontmostApplication();
                return front && front->pid == pid();
            },
            5s);
    }
    // --clearmodifiers releases any modifiers held at the time, so the chord is sent as written.
    void keys(const QString &chord) const { E2E::run(u"xdotool"_s, {u"key"_s, u"--clearmodifiers"_s, chord}); }
    void selectAll() const
    {
        keys(u"ctrl+a"_s);
        // Gives mousepad time to apply the selection before a copy or paste reads it.
        E2E::spin(300ms);
    }
    // Lets a test end the process while the object is still alive; the destructor's second kill
    // then has nothing left to do.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }

private:
    QProcess m_process;
    quint64 m_window = 0;
};

// Serves one HTML page at /article whose style and script must not appear in the text extracted
// from it.
class PageServer
{
public:
    PageServer()
    {
        m_server.start();
        m_server.setReply(u"/article"_s,
                          TestServer::Reply::html("<html><head><style>body{margin:0}</style></head><body><h1>Served "
                                                  "here</h1><script>track()</script><p>Local page text.</p></body></html>"));
    }
    QString url(const QString &path) const { return m_server.baseUrl() + path; }

private:
    TestServer m_server;
};

// Each test gets a fresh temporary directory for its settings file and an in-memory credential
// store. Only the Platform instance is shared between tests.
class X11PlatformTest : public ::testing::Test
{
protected:
    X11PlatformTest()
    {
        auto store = std::make_unique<MemoryCredentialStore>();
        settings = std::make_unique<AppSettings>(dir.path() + u"/q.conf"_s, std::move(store));
        state = std::make_unique<AppState>(*settings, platform());
    }
    QTemporaryDir dir;
    std::unique_ptr<AppSettings> settings;
    // Declared after settings, so it is destroyed before them.
    std::unique_ptr<AppState> state;
    LogCapture log;
};

} // namespace

TEST_F(X11PlatformTest, ServerOffersWhatKeyWatchingAndSynthesisNeed)
{
    // Checks that the X server offers what the platform needs for key watching and synthesis, and
    // that the helper logs its result.
    EXPECT_TRUE(platform().isAccessibilityTrusted());
    EXPECT_TRUE(state->accessibilityHelper().checkAccessibilityPermissions());
    EXPECT_TRUE(log.contains(u"Accessibility permissions enabled: true"_s));
}

TEST_F(X11PlatformTest, WorkspaceSeesTheFrontmostApplicationAndItsActivations)
{
    Workspace &workspace = platform().workspace();
    // The spy exists before mousepad starts, so no activation signal is missed.
    QSignalSpy activated(&workspace, &Workspace::applicationActivated);
    Mousepad mousepad(writeFile(dir, u"notes.txt"_s, "some notes\n"));
    ASSERT_NE(mousepad.window(), 0u);
    mousepad.activate();

    const std::optional<RunningApplication> front = workspace.frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, mousepad.pid());
    EXPECT_EQ(front->window, mousepad.window());
    EXPECT_EQ(front->bundleIdentifier, u"org.xfce.mousepad"_s);
    EXPECT_EQ(front->localizedName, u"Mousepad"_s);
    EXPECT_FALSE(Workspace::isOwnApplication(*front));
    EXPECT_TRUE(workspace.isActive(*front));
    EXPECT_FALSE(workspace.isTerminated(*front));
    // The signal may arrive after activate() returned, hence the wait.
    ASSERT_TRUE(E2E::waitUntil([&] { return !activated.isEmpty(); }, 5s));
    EXPECT_EQ(activated.last().at(0).value<RunningApplication>().pid, mousepad.pid());

    // One of our own windows becomes active: the notice names our own process.
    activated.clear();
    QWidget own;
    own.setWindowTitle(u"Own window"_s);
    own.resize(200, 100);
    own.show();
    // The widget must be mapped and exposed before xdotool can activate it.
    ASSERT_TRUE(E2E::waitUntil([&] { return own.isVisible() && own.windowHandle()->isExposed(); }, 5s));
    E2E::run(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, QString::number(own.winId())});
    ASSERT_TRUE(E2E::waitUntil([&] { return !activated.isEmpty(); }, 5s));
    const RunningApplication ours = activated.last().at(0).value<RunningApplication>();
    EXPECT_TRUE(Workspace::isOwnApplication(ours));
    // With our own window in front, mousepad no longer counts as active.
    EXPECT_FALSE(workspace.isActive(*front));

    // Activation through the window manager brings mousepad back.
    activated.clear();
    // Activation goes through the platform's workspace and not through xdotool.
    ASSERT_TRUE(workspace.activate(*front));
    ASSERT_TRUE(E2E::waitUntil([&] { return workspace.isActive(*front); }, 5s));
    ASSERT_TRUE(E2E::waitUntil([&] { return !activated.isEmpty(); }, 5s));
    EXPECT_EQ(activated.last().at(0).value<RunningApplication>().pid, mousepad.pid());

    mousepad.kill();
    // Checked right after waitForFinished returned, so the process is already gone.
    EXPECT_TRUE(workspace.isTerminated(*front));
}

TEST_F(X11PlatformTest, CopyTakesTheSelectionAndKeepsTheClipboardImage)
{
    Mousepad mousepad(writeFile(dir, u"copy.txt"_s, "Selected words in mousepad"));
    mousepad.activate();
    mousepad.selectAll();
    const QByteArray png = pngBytes();
    // The image is set after the selection, so the copy has to displace it and then put it back.
    xclipSet(png, u"image/png"_s);

    // Waits for the coroutine to finish and returns its result.
    const std::optional<QString> copied = QCoro::waitFor(state->accessibilityHelper().copySelectedText());
    EXPECT_EQ(copied, u"Selected words in mousepad"_s) << log.lines().join(u'\n').toStdString();
    // The image the clipboard held before is there again, served now by us.
    EXPECT_EQ(xclipGet(u"image/png"_s), png);
    // Only the formats themselves come back, not the selection protocol's own targets.
    EXPECT_EQ(xclipGet(u"TARGETS"_s).split('\n').count("TARGETS"), 1) << xclipGet(u"TARGETS"_s).constData();
}

TEST_F(X11PlatformTest, KeySenderSeesModifiersTheUserHolds)
{
    KeySender &keys = platform().keySender();
    ASSERT_TRUE(keys.isAvailable());
    EXPECT_FALSE(keys.modifiersHeld());
    // Each modifier is pressed and released on its own, so a failure names the key that was not
    // detected.
    for (const QString &key : {u"Shift_L"_s, u"Control_R"_s, u"Alt_L"_s}) {
        ASSERT_EQ(E2E::run(u"xdotool"_s, {u"keydown"_s, key}).exitCode, 0);
        EXPECT_TRUE(keys.modifiersHeld()) << key.toStdString();
        ASSERT_EQ(E2E::run(u"xdotool"_s, {u"keyup"_s, key}).exitCode, 0);
        EXPECT_FALSE(keys.modifiersHeld()) << key.toStdString();
    }
    // A plain key is no modifier.
    E2E::run(u"xdotool"_s, {u"keydown"_s, u"a"_s});
    EXPECT_FALSE(keys.modifiersHeld());
    E2E::run(u"xdotool"_s, {u"keyup"_s, u"a"_s});
}

TEST_F(X11PlatformTest, CaptureOfASelectionPutsTheClipboardTextBack)
{
    Mousepad mousepad(writeFile(dir, u"capture.txt"_s, "Captured selection"));
    mousepad.activate();
    mousepad.selectAll();
    // Plain text this time; the capture's copy must displace it and then restore it.
    xclipSet("clipboard words");

    QCoro::waitFor(state->captureSelectionContext());
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::text);
    EXPECT_EQ(state->selectedText(), u"Captured selection"_s);
    EXPECT_EQ(xclipGet(), QByteArray("clipboard words"));
}

TEST_F(X11PlatformTest, PasteReplacesTheSelectionOfTheTarget)
{
    const QString path = writeFile(dir, u"paste.txt"_s, "text to be replaced");
    Mousepad mousepad(path);
    mousepad.activate();
    mousepad.selectAll();
    xclipSet("keep me");
    const std::optional<RunningApplication> target = platform().workspace().frontmostApplication();
    ASSERT_TRUE(target && target->pid == mousepad.pid());
    // pasteText takes its target from the previous application recorded here.
    state->setPreviousApplication(target);

    QCoro::waitFor(state->pasteText(u"pasted replacement"_s));
    EXPECT_TRUE(log.contains(u"Paste operation completed"_s)) << log.lines().join(u'\n').toStdString();
    // Saving makes the editor's content readable from disk, the only way this test checks what was
    // pasted.
    mousepad.keys(u"ctrl+s"_s);
    QFile saved(path);
    ASSERT_TRUE(E2E::waitUntil(
        [&] {
            // The file is reopened on each poll so every read sees the latest save.
            saved.open(QIODevice::ReadOnly);
            const bool done = saved.readAll().trimmed() == "pasted replacement";
            saved.close();
            return done;
        },
        10s));
    // The paste goes through the clipboard, and the user's text must be there again afterwards.
    EXPECT_EQ(xclipGet(), QByteArray("keep me"));
}

TEST_F(X11PlatformTest, PasteActivatesATargetThatIsNotInFront)
{
    const QString path = writeFile(dir, u"behind.txt"_s, "old");
    Mousepad mousepad(path);
    mousepad.activate();
    mousepad.selectAll();
    const std::optional<RunningApplication> target = platform().workspace().frontmostApplication();
    ASSERT_TRUE(target);
    QWidget own;
    own.resize(200, 100);
    own.show();
    ASSERT_TRUE(E2E::waitUntil([&] { return own.windowHandle()->isExposed(); }, 5s));
    // Our own window goes in front, so the target is behind it when the paste starts.
    E2E::run(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, QString::number(own.winId())});
    ASSERT_FALSE(platform().workspace().isActive(*target));

    QCoro::waitFor(state->accessibilityHelper().pasteText(u"new"_s, target));
    // The paste itself must have brought the target to the front again.
    EXPECT_TRUE(platform().workspace().isActive(*target));
    mousepad.keys(u"ctrl+s"_s);
    QFile saved(path);
    EXPECT_TRUE(E2E::waitUntil(
        [&] {
            saved.open(QIODevice::ReadOnly);
            const bool done = saved.readAll().trimmed() == "new";
            saved.close();
            return done;
        },
        10s));
}

TEST_F(X11PlatformTest, NoWaitFreezesTheEventLoop)
{
    // Mousepad with nothing selected: the copy runs all its attempts, 4.3 s.
    Mousepad mousepad(writeFile(dir, u"empty.txt"_s, ""));
    mousepad.activate();
    xclipSet("unchanged");
    // The timer starts before the copy and measures the whole attempt, retries included.
    QElapsedTimer total;
    total.start();
    qint64 longestGap = 0;
    {
        EventLoopGapMeter gaps(10);
        const std::optional<QString> copied = QCoro::waitFor(state->accessibilityHelper().copySelectedText());
        // Read inside the block, while the meter still exists.
        longestGap = gaps.longestGap();
        EXPECT_EQ(copied, std::nullopt);
    }
    std::cout << "longest gap between 10 ms ticks during the copy: " << longestGap << " ms, copy took "
              << total.elapsed() << " ms\n";
    EXPECT_GE(total.elapsed(), 4300);
    // A guard against runaway retries, not a speed limit: a loaded machine adds to every pause.
    EXPECT_LT(total.elapsed(), 20000);
    // The copy's shortest pause is 200 ms: one spent blocking would show as a gap that long, while
    // a machine with every core busy delays a 10 ms timer by a few tens of milliseconds.
    EXPECT_LT(longestGap, 150);
    // A copy that found nothing leaves the clipboard as it was.
    EXPECT_EQ(xclipGet(), QByteArray("unchanged"));
}

TEST_F(X11PlatformTest, CaptureReadsWhatXclipPutOnTheClipboard)
{
    // Every window of the earlier cases is gone: no application is in front, so the captures
    // below that reach the simulated copy end it at once.
    ASSERT_TRUE(E2E::waitUntil([] { return !platform().workspace().frontmostApplication(); }, 5s));
    PageServer server;
    const QByteArray png = pngBytes();
    const QByteArray pdf = pdfBytes(u"Portable words"_s);
    // Upper-case extension: the capture must still take this file as a PDF.
    const QString upperPdf = writeFile(dir, u"Paper.PDF"_s, pdf);
    const QString movie = writeFile(dir, u"clip.mov"_s, "quicktime movie bytes");
    const QString webm = writeFile(dir, u"clip.webm"_s, "webm movie bytes");
    // A text/uri-list entry is an encoded file URL ending in CRLF.
    auto uriList = [](const QString &path) -> QByteArray { return QUrl::fromLocalFile(path).toEncoded() + "\r\n"; };

    xclipSet(png, u"image/png"_s);
    QCoro::waitFor(state->captureSelectionContext());
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::image);
    // The clipboard image comes back as the only selected image.
    EXPECT_EQ(state->selectedImages(), QList<QByteArray>{png});

    xclipSet(pdf, u"application/pdf"_s);
    QCoro::waitFor(state->captureSelectionContext());
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::pdf);
    // The selected text is the text extracted from the PDF's page.
    EXPECT_EQ(state->selectedText().trimmed(), u"Portable words"_s);

    xclipSet(uriList(upperPdf), u"text/uri-list"_s);
    // Reading the clipboard directly, without a simulated copy, must classify the file list the
    // same way.
    QCoro::waitFor(state->refreshFromClipboard());
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::pdf);
    EXPECT_EQ(state->selectedText().trimmed(), u"Portable words"_s);

    xclipSet(uriList(movie), u"text/uri-list"_s);
    QCoro::waitFor(state->captureSelectionContext());
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::video);
    // For a supported video the file's bytes are read, not its path.
    EXPECT_EQ(state->selectedVideos(), QList<QByteArray>{"quicktime movie bytes"});

    // A WebM file is no supported video: the file list is taken as the clipboard's text.
    xclipSet(uriList(webm), u"text/uri-list"_s);
    QCoro::waitFor(state->refreshFromClipboard());
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::text);
    EXPECT_TRUE(state->selectedText().contains(u"clip.webm"_s)) << state->selectedText().toStdString();
    EXPECT_TRUE(state->selectedVideos().isEmpty());

    const QString address = server.url(u"/article"_s);
    xclipSet(address.toUtf8());
    // The spy is created before the capture, because the fetch it reports can finish while the
    // capture is still being awaited.
    QSignalSpy fetched(state.get(), &AppState::pageFetchFinished);
    QCoro::waitFor(state->captureSelectionContext());
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::url);
    // With no application in front the simulated copy fails, and the URL already on the clipboard
    // is used.
    EXPECT_TRUE(log.contains(u"Error: No frontmost application found"_s));
    ASSERT_TRUE(fetched.wait(15'000));
    // The heading and the paragraph are separated by a blank line; the style and script of the
    // page leave no text.
    EXPECT_EQ(state->selectedText(), u"Served here\n\nLocal page text."_s);

    xclipSet("plain words on the clipboard");
    // Back to plain text: the type and selected text must drop what the URL capture left.
    QCoro::waitFor(state->refreshFromClipboard());
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::text);
    EXPECT_EQ(state->selectedText(), u"plain words on the clipboard"_s);
}
