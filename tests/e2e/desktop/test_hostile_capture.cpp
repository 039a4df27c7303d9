// Hostile things on the real X clipboard, captured the way the popup captures them: a PDF that
// unpacks into gigabytes, copied files of gigabytes and a copied web address whose server sends
// without end. Each
// ends with an error that names its limit, with the event loop free and memory small.
#include "core/accessibilityhelper.h"
#include "core/appsettings.h"
#include "core/appstate.h"
#include "core/contextcapturer.h"
#include "desktop/credentialstore.h"
#include "desktop/pasteboard.h"
#include "desktop/platform.h"
#include "desktop/workspace.h"
#include "desktopfixtures.h"
#include "e2esupport.h"
#include "foundation/limits.h"
#include "testserver.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <iostream>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QByteArray uriList(const QString &path)
{
    return QUrl::fromLocalFile(path).toEncoded() + "\r\n";
}

// What a capture may add to the peak memory: a bounded read, never the whole hostile thing.
constexpr qint64 memoryGrowthLimitMiB = 200;

class HostileCaptureTest : public ::testing::Test, public E2E::CaptureStack
{
protected:
    HostileCaptureTest()
        : CaptureStack(E2E::desktopPlatform())
    {}

    void SetUp() override
    {
        // No application in front: the simulated copy ends at once, the clipboard is what counts.
        ASSERT_TRUE(E2E::waitUntil([] { return !E2E::desktopPlatform().workspace().frontmostApplication(); }, 5s));
    }

    struct Measured
    {
        qint64 elapsedMs = 0;
        qint64 longestGapMs = 0;
        qint64 busyGapMs = 0; // the main thread's own CPU time within one gap
        qint64 memoryGrowthMiB = 0;
    };

    // Runs `work` to its end with the event loop measured.
    template<typename Work>
    Measured measure(const char *what, Work work)
    {
        Measured measured;
        const qint64 before = peakMemoryMiB();
        QElapsedTimer clock;
        clock.start();
        {
            EventLoopGapMeter probe(10);
            work();
            measured.longestGapMs = probe.longestGap();
            measured.busyGapMs = probe.longestBusyGap();
        }
        measured.elapsedMs = clock.elapsed();
        measured.memoryGrowthMiB = peakMemoryMiB() - before;
        std::cout << what << ": " << measured.elapsedMs << " ms, longest gap " << measured.longestGapMs << " ms ("
                  << measured.busyGapMs << " ms of it on the CPU), peak memory +" << measured.memoryGrowthMiB
                  << " MiB\n";
        return measured;
    }

    bool logged(const QString &line) const { return log.lines().contains(line); }

    LogCapture log;
};

} // namespace

TEST_F(HostileCaptureTest, PdfBombKeepsThePagesReadBeforeItsLimit)
{
    const QByteArray bomb = buildTestPdf({testPdfTextPage("Before the bomb, page one"),
                                          testPdfTextPage("Before the bomb, page two"), testPdfMemoryBombPage()});
    const QString path = dir.filePath(u"bomb.pdf"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bomb);
    file.close();

    ASSERT_TRUE(E2E::putOnPlatformClipboard(uriList(path), u"text/uri-list"_s));
    const Measured measured =
        measure("PDF bomb on the clipboard", [&] { QCoro::waitFor(capturer->captureSelectionContext()); });
    // Its memory limit or, on a slow machine, its time limit ends the reading.
    const QStringList lines = log.lines();
    EXPECT_TRUE(
        lines.contains(u"Error: Reading the PDF's text needed more than the 1.0 GB memory limit; the text of its "
                       u"first 2 of 3 pages is used."_s)
        || lines.contains(u"Error: Reading the PDF's text took longer than the 5-second limit; the text of its "
                          u"first 2 of 3 pages is used."_s))
        << lines.join(u'\n').toStdString();
    // The window says it in one line too.
    EXPECT_TRUE(lines.contains(u"Error: "_s + state->captureNotice())) << state->captureNotice().toStdString();
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::pdf);
    EXPECT_TRUE(state->selectedText().contains(u"Before the bomb, page one"_s));
    EXPECT_TRUE(state->selectedText().contains(u"Before the bomb, page two"_s));
    EXPECT_LE(measured.busyGapMs, responsiveGapLimitMs);
    EXPECT_LE(measured.longestGapMs, responsiveGapLimitMs * machineLoadFactor());
    EXPECT_LT(measured.memoryGrowthMiB, memoryGrowthLimitMiB);
}

TEST_F(HostileCaptureTest, CopiedFilesOfGigabytesAreRefusedBySize)
{
    struct Case
    {
        QString name;
        qint64 size;
        QString error;
    };
    const QList<Case> cases{
        {u"holiday.mp4"_s, 1536 * Limits::miB,
         u"Error: The copied file holiday.mp4 is 1.5 GB, over the 20 MB limit for a captured file; it is not read."_s},
        {u"scan.pdf"_s, 3072 * Limits::miB,
         u"Error: The copied file scan.pdf is 3.0 GB, over the 200 MB limit for a PDF document; it is not read."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Sparse: the size is there, the disk space is not.
        const QString path = dir.filePath(c.name);
        ASSERT_EQ(E2E::run(u"truncate"_s, {u"-s"_s, QString::number(c.size), path}).exitCode, 0);
        ASSERT_TRUE(E2E::putOnPlatformClipboard(uriList(path), u"text/uri-list"_s));
        const Measured measured =
            measure(qPrintable(u"copied "_s + c.name), [&] { QCoro::waitFor(capturer->captureSelectionContext()); });
        EXPECT_TRUE(logged(c.error)) << log.lines().join(u'\n').toStdString();
        // The window's one line on what was left out and why.
        EXPECT_TRUE(state->captureNotice().startsWith(c.error.mid(7))) << state->captureNotice().toStdString();
        // Not taken as the media it names.
        EXPECT_NE(state->lastClipboardType(), ClipboardContentType::video);
        EXPECT_NE(state->lastClipboardType(), ClipboardContentType::pdf);
        EXPECT_TRUE(state->selectedVideos().isEmpty());
        EXPECT_LE(measured.busyGapMs, responsiveGapLimitMs);
        EXPECT_LE(measured.longestGapMs, responsiveGapLimitMs * machineLoadFactor());
        EXPECT_LT(measured.memoryGrowthMiB, memoryGrowthLimitMiB);
        EXPECT_LT(measured.elapsedMs, 10'000);
    }
}

TEST_F(HostileCaptureTest, CopiedAddressOfAnEndlessPageEndsAtThePageLimit)
{
    TestServer server;
    ASSERT_TRUE(server.start());
    TestServer::Reply endless;
    endless.contentType = "text/html";
    // Full speed: a 64 KB chunk again and again without pause.
    endless.endlessChunk = QByteArray(64 * 1024, 'x');
    server.setReply(u"/endless"_s, endless);
    const QString address = server.baseUrl() + u"/endless"_s;

    ASSERT_TRUE(E2E::putOnPlatformClipboard(address.toUtf8(), u"UTF8_STRING"_s));
    QSignalSpy finished(capturer.get(), &ContextCapturer::pageFetchFinished);
    const Measured measured = measure("endless page at a copied address", [&] {
        QCoro::waitFor(capturer->captureSelectionContext());
        // The page is fetched after the capture returns; the fetch ends on its own.
        EXPECT_TRUE(E2E::waitUntil([&] { return !finished.isEmpty(); }, 120s));
    });
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().first().toUrl(), QUrl(address));
    EXPECT_TRUE(logged(u"Error fetching URL: The page is larger than the 20 MB limit for a captured page."_s))
        << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::url);
    // The address stays the context; nothing of the page became it.
    EXPECT_EQ(state->selectedText(), address);
    // The limit was reached, not a failure before it.
    EXPECT_GT(server.bytesStreamed(), Limits::pageBytes);
    EXPECT_LE(measured.busyGapMs, responsiveGapLimitMs);
    EXPECT_LE(measured.longestGapMs, responsiveGapLimitMs * machineLoadFactor());
    EXPECT_LT(measured.memoryGrowthMiB, memoryGrowthLimitMiB);
}
