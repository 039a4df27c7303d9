// The platform layer against the real X server of the test session: the clipboard through xclip,
// mousepad as the application we copy from and paste into, openbox as the window manager.
#include "core/accessibilityhelper.h"
#include "core/appsettings.h"
#include "core/appstate.h"
#include "core/contextcapturer.h"
#include "desktop/credentialstore.h"
#include "desktop/keymonitor.h"
#include "desktop/keysender.h"
#include "desktop/pasteboard.h"
#include "desktop/platform.h"
#include "desktop/workspace.h"
#include "desktopfixtures.h"
#include "e2esupport.h"
#include "foundation/limits.h"
#include "testserver.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <iostream>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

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
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        painter.drawText(QPointF(200, 400), text);
    }
    return bytes;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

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
    explicit Mousepad(const QString &path)
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            m_text = QString::fromUtf8(file.readAll());
        m_process.start(u"mousepad"_s, {u"--disable-server"_s, path});
        m_process.waitForStarted(5000);
        const E2E::CommandResult found = E2E::run(
            u"xdotool"_s,
            {u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(m_process.processId())}, 20s);
        const QList<QByteArray> ids = found.out.trimmed().split('\n');
        m_window = ids.isEmpty() ? 0 : ids.last().toULongLong();
    }
    ~Mousepad()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    quint64 window() const { return m_window; }
    qint64 pid() const { return m_process.processId(); }
    void activate() const
    {
        E2E::focusWindow(QString::number(m_window));
        E2E::waitUntil(
            [this] {
                const auto front = E2E::desktopPlatform().workspace().frontmostApplication();
                return front && front->pid == pid();
            },
            5s);
    }
    void keys(const QString &chord) const { E2E::run(u"xdotool"_s, {u"key"_s, u"--clearmodifiers"_s, chord}); }
    // Selects the whole text; once the editor has handled the keys it owns the PRIMARY selection
    // (without the final line end, which mousepad keeps out of the text it shows).
    void selectAll() const
    {
        keys(u"ctrl+a"_s);
        E2E::waitUntil(
            [this] {
                const QString selected =
                    QString::fromUtf8(E2E::run(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"primary"_s}).out);
                return !m_text.isEmpty() && (selected == m_text || selected + u"\n"_s == m_text);
            },
            10s);
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }

private:
    QProcess m_process;
    quint64 m_window = 0;
    QString m_text;
};

class PageServer
{
public:
    PageServer()
    {
        m_server.start();
        m_server.setReply(
            u"/article"_s,
            TestServer::Reply::html("<html><head><style>body{margin:0}</style></head><body><h1>Served "
                                    "here</h1><script>track()</script><p>Local page text.</p></body></html>"));
    }
    QString url(const QString &path) const { return m_server.baseUrl() + path; }

private:
    TestServer m_server;
};

class X11PlatformTest : public ::testing::Test, public E2E::CaptureStack
{
protected:
    X11PlatformTest()
        : CaptureStack(E2E::desktopPlatform())
    {}
    LogCapture log;
};

} // namespace

TEST_F(X11PlatformTest, ServerOffersWhatKeyWatchingAndSynthesisNeed)
{
    EXPECT_TRUE(E2E::desktopPlatform().isAccessibilityTrusted());
    EXPECT_TRUE(helper->checkAccessibilityPermissions());
    EXPECT_TRUE(log.contains(u"Accessibility permissions enabled: true"_s));
}

TEST_F(X11PlatformTest, WorkspaceSeesTheFrontmostApplicationAndItsActivations)
{
    Workspace &workspace = E2E::desktopPlatform().workspace();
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
    ASSERT_TRUE(E2E::waitUntil([&] { return !activated.isEmpty(); }, 5s));
    EXPECT_EQ(activated.last().at(0).value<RunningApplication>().pid, mousepad.pid());

    // One of our own windows becomes active: the notice names our own process.
    activated.clear();
    QWidget own;
    own.setWindowTitle(u"Own window"_s);
    own.resize(200, 100);
    own.show();
    ASSERT_TRUE(E2E::waitUntil([&] { return own.isVisible() && own.windowHandle()->isExposed(); }, 5s));
    E2E::run(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, QString::number(own.winId())});
    ASSERT_TRUE(E2E::waitUntil([&] { return !activated.isEmpty(); }, 5s));
    const RunningApplication ours = activated.last().at(0).value<RunningApplication>();
    EXPECT_TRUE(Workspace::isOwnApplication(ours));
    EXPECT_FALSE(workspace.isActive(*front));

    // Activation through the window manager brings mousepad back.
    activated.clear();
    ASSERT_TRUE(workspace.activate(*front));
    ASSERT_TRUE(E2E::waitUntil([&] { return workspace.isActive(*front); }, 5s));
    ASSERT_TRUE(E2E::waitUntil([&] { return !activated.isEmpty(); }, 5s));
    EXPECT_EQ(activated.last().at(0).value<RunningApplication>().pid, mousepad.pid());

    mousepad.kill();
    EXPECT_TRUE(workspace.isTerminated(*front));
}

TEST_F(X11PlatformTest, CopyTakesTheSelectionAndKeepsTheClipboardImage)
{
    Mousepad mousepad(writeFile(dir, u"copy.txt"_s, "Selected words in mousepad"));
    mousepad.activate();
    mousepad.selectAll();
    const QByteArray png = pngBytes();
    ASSERT_TRUE(E2E::putOnPlatformClipboard(png, u"image/png"_s));

    const std::optional<QString> copied = QCoro::waitFor(helper->copySelectedText());
    EXPECT_EQ(copied, u"Selected words in mousepad"_s) << log.lines().join(u'\n').toStdString();
    // The image the clipboard held before is there again, served now by us.
    EXPECT_EQ(xclipGet(u"image/png"_s), png);
    // Only the formats themselves come back, not the selection protocol's own targets.
    EXPECT_EQ(xclipGet(u"TARGETS"_s).split('\n').count("TARGETS"), 1) << xclipGet(u"TARGETS"_s).constData();
}

TEST_F(X11PlatformTest, KeySenderSeesModifiersTheUserHolds)
{
    KeySender &keys = E2E::desktopPlatform().keySender();
    ASSERT_TRUE(keys.isAvailable());
    EXPECT_FALSE(keys.modifiersHeld());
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

// The key monitor reads its raw key events from the connection the workspace and the key sender use.
TEST_F(X11PlatformTest, KeyMonitorSeesTapsAndChordsOnTheSharedConnection)
{
    KeyMonitor &monitor = E2E::desktopPlatform().keyMonitor();
    monitor.setIgnorePress([] { return false; });
    ASSERT_TRUE(monitor.start());
    QSignalSpy down(&monitor, &KeyMonitor::leftShiftDown);
    QSignalSpy tapped(&monitor, &KeyMonitor::leftShiftTapped);
    QSignalSpy cancelled(&monitor, &KeyMonitor::leftShiftCancelled);

    ASSERT_EQ(E2E::run(u"xdotool"_s, {u"key"_s, u"Shift_L"_s}).exitCode, 0);
    ASSERT_TRUE(E2E::waitUntil([&] { return tapped.size() == 1; }, 5s));
    EXPECT_EQ(down.size(), 1);
    EXPECT_TRUE(cancelled.isEmpty());

    // Shift held while a letter goes down is a chord, no tap.
    ASSERT_EQ(E2E::run(u"xdotool"_s, {u"key"_s, u"shift+a"_s}).exitCode, 0);
    ASSERT_TRUE(E2E::waitUntil([&] { return cancelled.size() == 1; }, 5s));
    EXPECT_EQ(tapped.size(), 1);

    EXPECT_TRUE(E2E::desktopPlatform().keySender().isAvailable());
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
}

TEST_F(X11PlatformTest, CaptureOfASelectionPutsTheClipboardTextBack)
{
    Mousepad mousepad(writeFile(dir, u"capture.txt"_s, "Captured selection"));
    mousepad.activate();
    mousepad.selectAll();
    ASSERT_TRUE(E2E::putOnPlatformClipboard("clipboard words", u"text/plain"_s));

    QCoro::waitFor(capturer->captureSelectionContext());
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::text);
    EXPECT_EQ(state->selectedText(), u"Captured selection"_s);
    // Put back under the one target it was put there with, and no other.
    EXPECT_EQ(xclipGet(u"text/plain"_s), QByteArray("clipboard words"));
    EXPECT_FALSE(xclipGet(u"TARGETS"_s).contains("UTF8_STRING")) << xclipGet(u"TARGETS"_s).constData();
}

TEST_F(X11PlatformTest, PasteReplacesTheSelectionOfTheTarget)
{
    const QString path = writeFile(dir, u"paste.txt"_s, "text to be replaced");
    Mousepad mousepad(path);
    mousepad.activate();
    mousepad.selectAll();
    ASSERT_TRUE(E2E::putOnPlatformClipboard("keep me", u"text/plain"_s));
    const std::optional<RunningApplication> target = E2E::desktopPlatform().workspace().frontmostApplication();
    ASSERT_TRUE(target && target->pid == mousepad.pid());
    state->setPreviousApplication(target);

    QCoro::waitFor(helper->pasteText(u"pasted replacement"_s, state->previousApplication()));
    EXPECT_TRUE(log.contains(u"Paste operation completed"_s)) << log.lines().join(u'\n').toStdString();
    mousepad.keys(u"ctrl+s"_s);
    QFile saved(path);
    ASSERT_TRUE(E2E::waitUntil(
        [&] {
            saved.open(QIODevice::ReadOnly);
            const bool done = saved.readAll().trimmed() == "pasted replacement";
            saved.close();
            return done;
        },
        10s));
    EXPECT_EQ(xclipGet(u"text/plain"_s), QByteArray("keep me"));
}

TEST_F(X11PlatformTest, PasteActivatesATargetThatIsNotInFront)
{
    const QString path = writeFile(dir, u"behind.txt"_s, "old");
    Mousepad mousepad(path);
    mousepad.activate();
    mousepad.selectAll();
    const std::optional<RunningApplication> target = E2E::desktopPlatform().workspace().frontmostApplication();
    ASSERT_TRUE(target);
    ASSERT_TRUE(E2E::putOnPlatformClipboard("kept while pasting behind", u"text/plain"_s));
    QWidget own;
    own.resize(200, 100);
    own.show();
    ASSERT_TRUE(E2E::waitUntil([&] { return own.windowHandle()->isExposed(); }, 5s));
    E2E::run(u"xdotool"_s, {u"windowactivate"_s, u"--sync"_s, QString::number(own.winId())});
    ASSERT_FALSE(E2E::desktopPlatform().workspace().isActive(*target));

    QCoro::waitFor(helper->pasteText(u"new"_s, target));
    EXPECT_TRUE(E2E::desktopPlatform().workspace().isActive(*target));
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
    // Put there as text/plain only; the restore offers that target again and adds none.
    EXPECT_EQ(xclipGet(u"text/plain"_s), QByteArray("kept while pasting behind"));
}

TEST_F(X11PlatformTest, NoWaitFreezesTheEventLoop)
{
    // Mousepad with nothing selected: no clipboard change comes, and the copy gives up after one
    // answer time, with the chord sent once.
    Mousepad mousepad(writeFile(dir, u"empty.txt"_s, ""));
    mousepad.activate();
    ASSERT_TRUE(E2E::putOnPlatformClipboard("unchanged", u"text/plain"_s));
    QElapsedTimer total;
    total.start();
    std::optional<QString> copied;
    qint64 longestGap = 0;
    {
        EventLoopGapMeter probe(10);
        copied = QCoro::waitFor(helper->copySelectedText());
        longestGap = probe.longestGap();
    }
    EXPECT_EQ(copied, std::nullopt);
    EXPECT_EQ(log.lines().count(u"Sending copy key events to Mousepad..."_s), 1);
    EXPECT_GE(total.elapsed(), AccessibilityHelper::normalTiming.answerTimeout.count());
    EXPECT_LT(total.elapsed(), 4300); // the whole attempt set is not run
    // A machine with every core busy delays a 10 ms timer by a few tens of milliseconds.
    EXPECT_LT(longestGap, 150);
    std::cout << "nothing selected: gave up after " << total.elapsed() << " ms; longest gap between 10 ms ticks "
              << longestGap << " ms\n";
    EXPECT_EQ(xclipGet(u"text/plain"_s), QByteArray("unchanged"));
}

TEST_F(X11PlatformTest, CapturedLinesKeepTheirLineEnds)
{
    // GTK serves text/plain with CR LF line ends; the captured text is the file's bytes.
    const QByteArray lines = "Please REWRITE-ME now.\nSecond line, tab\there.\n";
    Mousepad mousepad(writeFile(dir, u"lines.txt"_s, lines));
    mousepad.activate();
    mousepad.selectAll();
    ASSERT_TRUE(E2E::putOnPlatformClipboard("clipboard words", u"text/plain"_s));
    QCoro::waitFor(capturer->captureSelectionContext());
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::text);
    EXPECT_EQ(state->selectedText().toUtf8(), lines);
    EXPECT_EQ(xclipGet(u"text/plain"_s), QByteArray("clipboard words"));
}

TEST_F(X11PlatformTest, ClipboardTooLargeOrSilentIsLeftAlone)
{
    Mousepad mousepad(writeFile(dir, u"selection.txt"_s, "Selected words"));
    mousepad.activate();
    mousepad.selectAll();

    // 200 MB of text served by xclip: over the save limit, so no copy; over the text limit, so
    // no context. The clipboard stays as it was, byte for byte.
    const QString bigPath = dir.filePath(u"big.txt"_s);
    {
        QFile big(bigPath);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        QByteArray block;
        for (int i = 0; block.size() < 1024 * 1024; ++i)
            block += "line " + QByteArray::number(i) + " of the large clipboard\r\n";
        block.truncate(1024 * 1024);
        for (int i = 0; i < 200; ++i) {
            block[i] = char('A' + i % 26);
            big.write(block);
        }
    }
    const auto sha = [](const QString &command) {
        return E2E::run(u"bash"_s, {u"-c"_s, command + u" | sha256sum"_s}, 180s).out;
    };
    const QByteArray expected = sha(u"cat '"_s + bigPath + u"'"_s);
    QProcess owner;
    const qint64 before = E2E::desktopPlatform().pasteboard().changeCount();
    owner.start(u"xclip"_s, {u"-quiet"_s, u"-selection"_s, u"clipboard"_s, u"-i"_s, bigPath});
    ASSERT_TRUE(owner.waitForStarted(5000));
    ASSERT_TRUE(E2E::waitUntil([&] { return E2E::desktopPlatform().pasteboard().changeCount() != before; }, 30s));

    const qint64 memoryBefore = peakMemoryMiB();
    QElapsedTimer took;
    took.start();
    qint64 longestGap = 0;
    qint64 busyGap = 0;
    {
        EventLoopGapMeter probe(10);
        QCoro::waitFor(capturer->captureSelectionContext());
        longestGap = probe.longestGap();
        busyGap = probe.longestBusyGap();
    }
    std::cout << "200 MB clipboard: capture " << took.elapsed() << " ms, longest gap " << longestGap << " ms ("
              << busyGap << " ms of it on the CPU), peak memory " << memoryBefore << " -> " << peakMemoryMiB()
              << " MiB\n";
    // xclip announces no size: the read ends at the size limit or, as it sends slowly, at the time
    // one. Which limit ends it depends on the machine's speed; LimitsOfTheClipboardEachHold proves
    // each limit with an owner that announces its size.
    const QStringList lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(u"Clipboard content not saved ("_s)
            && line.endsWith(u", limit 64 MB in 3 s); the copy is skipped and the clipboard left as it is."_s);
    })) << lines.join(u'\n').toStdString();
    EXPECT_FALSE(log.contains(u"Sending copy key events to Mousepad..."_s));
    // The text alone is over its limit too; xclip, still sending the abandoned transfer, may not
    // answer that read at all. On a loaded machine xclip may not even send the whole content within
    // the save's time, and an owner that did not answer is not asked again.
    EXPECT_TRUE(
        log.contains(u"Error: The clipboard text is larger than the 20 MB limit for captured text; it is not used."_s)
        || log.contains(u"Clipboard text not read: its owner did not answer in time."_s)
        || log.contains(
            u"Clipboard content not saved (its owner did not answer in time, limit 64 MB in 3 s); the copy is skipped and the clipboard left as it is."_s));
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::none);
    // The main thread's own work within a gap bounds it whatever the load; the wall-clock gap
    // allows for a machine whose every core is busy.
    EXPECT_LE(busyGap, responsiveGapLimitMs);
    EXPECT_LE(longestGap, responsiveGapLimitMs * machineLoadFactor());
#ifndef QW_SANITIZED_BUILD
    // AddressSanitizer keeps freed blocks in its quarantine (up to 256 MB), so a peak read in a
    // sanitizer build says nothing of ours; the normal build checks it.
    EXPECT_LT(peakMemoryMiB() - memoryBefore, 200);
#endif
    // xclip serves one request at a time and drops the others meanwhile: it is asked again until
    // it has sent the rest of the transfer that the capture gave up on.
    QByteArray served;
    E2E::waitUntil(
        [&] {
            served = sha(u"{ timeout 60 xclip -o -selection clipboard -t UTF8_STRING || echo failed; }"_s);
            return served == expected;
        },
        240s);
    EXPECT_EQ(served, expected);
    owner.kill();
    owner.waitForFinished(3000);

    // An owner that does not answer: the read times out and nothing is cleared.
    QProcess silent;
    const qint64 beforeSilent = E2E::desktopPlatform().pasteboard().changeCount();
    silent.start(u"xclip"_s, {u"-quiet"_s, u"-selection"_s, u"clipboard"_s, u"-i"_s});
    ASSERT_TRUE(silent.waitForStarted(5000));
    silent.write("held by a stopped owner");
    silent.closeWriteChannel();
    ASSERT_TRUE(E2E::waitUntil([&] { return E2E::desktopPlatform().pasteboard().changeCount() != beforeSilent; }, 10s));
    ASSERT_TRUE(E2E::waitUntil([] { return xclipGet() == "held by a stopped owner"; }, 10s));
    ASSERT_EQ(::kill(pid_t(silent.processId()), SIGSTOP), 0);
    const qsizetype mark = log.lines().size();
    const auto loggedSince = [&](const QString &line) { return log.lines().mid(mark).contains(line); };
    took.restart();
    {
        EventLoopGapMeter probe(10);
        QCoro::waitFor(capturer->captureSelectionContext());
        longestGap = probe.longestGap();
        busyGap = probe.longestBusyGap();
    }
    std::cout << "silent owner: capture " << took.elapsed() << " ms, longest gap " << longestGap << " ms (" << busyGap
              << " ms of it on the CPU)\n";
    EXPECT_TRUE(loggedSince(u"Clipboard content not saved (its owner did not answer in time, limit 64 MB in 3 s); the "
                            u"copy is skipped and the clipboard left as it is."_s))
        << log.lines().join(u'\n').toStdString();
    EXPECT_FALSE(loggedSince(u"Sending copy key events to Mousepad..."_s));
    // One time-out, not one per read.
    EXPECT_LT(took.elapsed(), 2 * Limits::clipboardReadTimeout.count());
    EXPECT_LE(busyGap, responsiveGapLimitMs);
    EXPECT_LE(longestGap, responsiveGapLimitMs * machineLoadFactor());
    ::kill(pid_t(silent.processId()), SIGCONT);
    EXPECT_EQ(xclipGet(), QByteArray("held by a stopped owner"));
    silent.kill();
    silent.waitForFinished(3000);
}

// Each limit on what the clipboard may hold, against an owner that announces the size of its
// transfer (as Qt and GTK applications do): the read ends at the announcement, before any time-out
// could, so only the limit named can give the outcome checked.
TEST_F(X11PlatformTest, LimitsOfTheClipboardEachHold)
{
    constexpr qint64 MiB = 1024 * 1024;
    enum class Run { capture, refresh };
    struct Case
    {
        const char *what;
        QString mimeType;
        qint64 bytes;
        Run run;
        QString line; // logged when the limit holds ("" for none)
        ClipboardContentType type;
    } cases[] = {
        {"data over the 64 MB save limit: the copy is skipped", u"application/x-qw-data"_s, 65 * MiB, Run::capture,
         u"Clipboard content not saved (it is larger than the limit, limit 64 MB in 3 s); the copy is skipped and "
         u"the clipboard left as it is."_s,
         ClipboardContentType::none},
        {"text over the 20 MB text limit is not used", u"text/plain;charset=utf-8"_s, 21 * MiB, Run::refresh,
         u"Error: The clipboard text is larger than the 20 MB limit for captured text; it is not used."_s,
         ClipboardContentType::none},
        {"text within the 20 MB text limit is used",
         u"text/plain;charset=utf-8"_s,
         19 * MiB,
         Run::refresh,
         {},
         ClipboardContentType::text},
        {"image data over the 20 MB file limit is not used", u"image/png"_s, 21 * MiB, Run::refresh,
         u"Error: The copied image/png data is 21 MB, over the 20 MB limit for a captured file; it is not used."_s,
         ClipboardContentType::none},
        {"video data over the 20 MB file limit is not used", u"video/mp4"_s, 21 * MiB, Run::refresh,
         u"Error: The copied video/mp4 data is 21 MB, over the 20 MB limit for a captured file; it is not used."_s,
         ClipboardContentType::none},
    };
    const QString ownerProgram = qEnvironmentVariable("QW_BUILD_DIR") + u"/tests/support/qw-clipboard-owner"_s;
    Mousepad mousepad(writeFile(dir, u"limits.txt"_s, "Selected words"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(u"held"_s);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            QByteArray line(1023, 'w');
            line += '\n';
            for (qint64 written = 0; written < c.bytes; written += line.size())
                file.write(line);
        }
        if (c.run == Run::capture) {
            mousepad.activate();
            mousepad.selectAll();
        }
        QProcess owner;
        const qint64 before = E2E::desktopPlatform().pasteboard().changeCount();
        owner.start(ownerProgram, {path, c.mimeType});
        ASSERT_TRUE(owner.waitForStarted(5000)) << ownerProgram.toStdString();
        ASSERT_TRUE(E2E::waitUntil([&] { return owner.canReadLine() || owner.state() == QProcess::NotRunning; }, 30s));
        ASSERT_EQ(owner.readLine(), "owning\n") << owner.readAllStandardError().constData();
        ASSERT_TRUE(E2E::waitUntil([&] { return E2E::desktopPlatform().pasteboard().changeCount() != before; }, 10s));
        const qsizetype mark = log.lines().size();
        if (c.run == Run::capture)
            QCoro::waitFor(capturer->captureSelectionContext());
        else
            QCoro::waitFor(capturer->refreshFromClipboard());
        const QStringList logged = log.lines().mid(mark);
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(logged.contains(c.line)) << logged.join(u'\n').toStdString();
        }
        EXPECT_FALSE(logged.contains(u"Sending copy key events to Mousepad..."_s)) << logged.join(u'\n').toStdString();
        EXPECT_EQ(state->lastClipboardType(), c.type) << logged.join(u'\n').toStdString();
        if (c.type == ClipboardContentType::text) {
            EXPECT_EQ(state->selectedText().size(), c.bytes);
        }
        EXPECT_TRUE(state->selectedImages().isEmpty());
        EXPECT_TRUE(state->selectedVideos().isEmpty());
        owner.kill();
        owner.waitForFinished(3000);
    }
}

TEST_F(X11PlatformTest, CaptureReadsWhatXclipPutOnTheClipboard)
{
    // Every window of the earlier cases is gone: no application is in front, so the captures
    // below that reach the simulated copy end it at once.
    ASSERT_TRUE(E2E::waitUntil([] { return !E2E::desktopPlatform().workspace().frontmostApplication(); }, 5s));
    PageServer server;
    const QByteArray png = pngBytes();
    const QByteArray pdf = pdfBytes(u"Portable words"_s);
    const QString upperPdf = writeFile(dir, u"Paper.PDF"_s, pdf);
    const QString movie = writeFile(dir, u"clip.mov"_s, "quicktime movie bytes");
    const QString webm = writeFile(dir, u"clip.webm"_s, "webm movie bytes");
    auto uriList = [](const QString &path) -> QByteArray { return QUrl::fromLocalFile(path).toEncoded() + "\r\n"; };

    ASSERT_TRUE(E2E::putOnPlatformClipboard(png, u"image/png"_s));
    QCoro::waitFor(capturer->captureSelectionContext());
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::image);
    EXPECT_EQ(state->selectedImages(), QList<QByteArray>{png});

    ASSERT_TRUE(E2E::putOnPlatformClipboard(pdf, u"application/pdf"_s));
    QCoro::waitFor(capturer->captureSelectionContext());
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::pdf);
    EXPECT_EQ(state->selectedText().trimmed(), u"Portable words"_s);

    ASSERT_TRUE(E2E::putOnPlatformClipboard(uriList(upperPdf), u"text/uri-list"_s));
    QCoro::waitFor(capturer->refreshFromClipboard());
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::pdf);
    EXPECT_EQ(state->selectedText().trimmed(), u"Portable words"_s);

    ASSERT_TRUE(E2E::putOnPlatformClipboard(uriList(movie), u"text/uri-list"_s));
    QCoro::waitFor(capturer->captureSelectionContext());
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::video);
    EXPECT_EQ(state->selectedVideos(), QList<QByteArray>{"quicktime movie bytes"});

    // A WebM file is no supported video: the file list is taken as the clipboard's text.
    ASSERT_TRUE(E2E::putOnPlatformClipboard(uriList(webm), u"text/uri-list"_s));
    QCoro::waitFor(capturer->refreshFromClipboard());
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::text);
    EXPECT_TRUE(state->selectedText().contains(u"clip.webm"_s)) << state->selectedText().toStdString();
    EXPECT_TRUE(state->selectedVideos().isEmpty());

    const QString address = server.url(u"/article"_s);
    ASSERT_TRUE(E2E::putOnPlatformClipboard(address.toUtf8(), u"text/plain"_s));
    QSignalSpy fetched(capturer.get(), &ContextCapturer::pageFetchFinished);
    QCoro::waitFor(capturer->captureSelectionContext());
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::url);
    EXPECT_TRUE(log.contains(u"Error: No frontmost application found"_s));
    ASSERT_TRUE(fetched.wait(15'000));
    EXPECT_EQ(state->selectedText(), u"Served here\n\nLocal page text."_s);

    ASSERT_TRUE(E2E::putOnPlatformClipboard("plain words on the clipboard", u"text/plain"_s));
    QCoro::waitFor(capturer->refreshFromClipboard());
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::text);
    EXPECT_EQ(state->selectedText(), u"plain words on the clipboard"_s);
}
