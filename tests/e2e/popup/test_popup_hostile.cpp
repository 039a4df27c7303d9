// Hostile servers against the real application: SIGTERM while a Gemini reply waits for image
// addresses that never answer, or while a reply body never ends, ends the app at once; a reply
// that never ends, fast or trickling, ends at its limit with an error in the popup.
#include "desktopfixtures.h"
#include "foundation/limits.h"
#include "popupe2e.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

// A Gemini reply whose parts name `count` image addresses.
QByteArray replyNamingImages(const QString &address, int count)
{
    QJsonArray parts;
    for (int i = 0; i < count; ++i) {
        const QJsonObject args{{u"imageUrl"_s, address}};
        parts.append(QJsonObject{{u"functionCall"_s, QJsonObject{{u"name"_s, u"generateImage"_s}, {u"args"_s, args}}}});
    }
    const QJsonObject candidate{{u"content"_s, QJsonObject{{u"parts"_s, parts}, {u"role"_s, u"model"_s}}}};
    return QJsonDocument(QJsonObject{{u"candidates"_s, QJsonArray{candidate}}}).toJson(QJsonDocument::Compact);
}

// The "Max core file size" soft and hard limits of a process, as /proc shows them.
QString coreLimits(qint64 pid)
{
    QFile limits(u"/proc/"_s + QString::number(pid) + u"/limits"_s);
    if (!limits.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : limits.readAll().split('\n'))
        if (line.startsWith("Max core file size"))
            return QString::fromLatin1(line.mid(18).simplified());
    return {};
}

// The CPU time a process has used so far, in milliseconds (-1 when /proc cannot tell).
qint64 cpuMs(qint64 pid)
{
    QFile stat(u"/proc/"_s + QString::number(pid) + u"/stat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which ends at the last ')': utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / ::sysconf(_SC_CLK_TCK);
}

// A process's peak resident memory, in MiB (-1 when /proc cannot tell).
qint64 peakMiB(qint64 pid)
{
    QFile status(u"/proc/"_s + QString::number(pid) + u"/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    return -1;
}

// How long the app's UI thread goes without turning back to its event loop: a thread of the test reads
// the UI thread's state in /proc every 2 ms. A span in which it is never seen waiting (state S) is a
// stall; its length is kept with the CPU time the UI thread used in it, since on a loaded machine a
// runnable thread may also just wait for a CPU.
class UiThreadProbe
{
public:
    struct Gap
    {
        qint64 ms = 0;
        qint64 cpuMs = 0;
    };

    explicit UiThreadProbe(qint64 pid)
        : m_path(u"/proc/%1/task/%1/stat"_s.arg(pid))
        , m_thread([this] { run(); })
    {}
    ~UiThreadProbe()
    {
        m_stop = true;
        m_thread.join();
    }
    // The longest stall so far, by the UI thread's CPU time in it.
    Gap longest() const
    {
        std::lock_guard lock(m_mutex);
        return m_longest;
    }
    int samples() const { return m_samples; }

private:
    // The UI thread's state letter and CPU time in milliseconds; state 0 when it is gone.
    std::pair<char, qint64> sample() const
    {
        QFile stat(m_path);
        if (!stat.open(QIODevice::ReadOnly))
            return {0, 0};
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return {0, 0};
        return {fields[0].isEmpty() ? char(0) : fields[0].at(0),
                (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / ::sysconf(_SC_CLK_TCK)};
    }

    void run()
    {
        using Clock = std::chrono::steady_clock;
        std::optional<std::pair<Clock::time_point, qint64>> busySince;
        while (!m_stop) {
            const auto [state, cpu] = sample();
            if (state == 0)
                break;
            const Clock::time_point now = Clock::now();
            ++m_samples;
            if (state != 'S') {
                if (!busySince)
                    busySince = {now, cpu};
            } else if (busySince) {
                const Gap gap{std::chrono::duration_cast<std::chrono::milliseconds>(now - busySince->first).count(),
                              cpu - busySince->second};
                busySince.reset();
                std::lock_guard lock(m_mutex);
                if (gap.cpuMs > m_longest.cpuMs || (gap.cpuMs == m_longest.cpuMs && gap.ms > m_longest.ms))
                    m_longest = gap;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    const QString m_path;
    std::atomic_bool m_stop{false};
    std::atomic_int m_samples{0};
    mutable std::mutex m_mutex;
    Gap m_longest;
    std::thread m_thread;
};

} // namespace

class PopupHostileE2ETest : public PopupE2ETest
{
protected:
    void sendFromThePopup()
    {
        startEditorWithSelection();
        openPopup();
        typeAndReturn(u"Type your message..."_s, u"Show me the pictures"_s);
    }

    // SIGTERM, and the time until the process has gone.
    qint64 terminateAndTime()
    {
        QElapsedTimer clock;
        clock.start();
        exitCode = app->terminate(20s);
        return clock.elapsed();
    }

    int exitCode = -1;
};

TEST_F(PopupHostileE2ETest, SigtermEndsAtOnceWhileImageAddressesNeverAnswer)
{
    TestServer::Reply never = TestServer::Reply::json("");
    never.contentType = "image/png";
    never.delay = 3600s;
    server.setReply(u"/never.png"_s, never);
    server.setReply(u"*"_s, TestServer::Reply::json(replyNamingImages(server.baseUrl() + u"/never.png"_s, 4)));
    startApp(u"gemini"_s);
    // A crash of the app writes no core file that could hold the keys.
    EXPECT_EQ(coreLimits(app->pid()), u"0 0 bytes"_s);
    sendFromThePopup();
    // The request, then the first image address: the reply's reading now waits for it.
    ASSERT_TRUE(server.waitForRequests(2, 30s)) << app->allOutput().constData();
    const qint64 elapsed = terminateAndTime();
    std::printf("SIGTERM with 4 image addresses that never answer: exit after %lld ms\n", elapsed);
    EXPECT_EQ(exitCode, 0) << app->allOutput().constData();
    EXPECT_LT(elapsed, 2000);
    EXPECT_TRUE(app->lines().contains(u"Quillwright terminated."_s));
}

TEST_F(PopupHostileE2ETest, SigtermEndsAtOnceWhileABodyNeverEnds)
{
    for (const QString &provider : {u"openai"_s, u"gemini"_s}) {
        SCOPED_TRACE(provider.toStdString());
        server.clearRequests();
        TestServer::Reply endless = TestServer::Reply::json({});
        // Slow enough to stay below the reply limit for the whole test.
        endless.endlessChunk = QByteArray(16 * 1024, ' ');
        endless.chunkInterval = 50ms;
        server.setReply(u"*"_s, endless);
        startApp(provider);
        sendFromThePopup();
        ASSERT_TRUE(server.waitForRequests(1, 30s)) << app->allOutput().constData();
        // Some of the body is on its way.
        const qsizetype streamedBefore = server.bytesStreamed();
        ASSERT_TRUE(E2E::waitUntil(
            [&] { return server.bytesStreamed() - streamedBefore >= 4 * endless.endlessChunk.size(); }, 30s));
        const qint64 elapsed = terminateAndTime();
        std::printf("SIGTERM during an endless %s reply body: exit after %lld ms\n", qPrintable(provider), elapsed);
        EXPECT_EQ(exitCode, 0) << app->allOutput().constData();
        EXPECT_LT(elapsed, 2000);
        if (mousepad.state() != QProcess::NotRunning) {
            mousepad.kill();
            mousepad.waitForFinished(3000);
        }
    }
}

TEST_F(PopupHostileE2ETest, SigtermEndsAtOnceWhileAPdfBombIsRead)
{
    const QString bomb = dir.path() + u"/bomb.pdf"_s;
    QFile file(bomb);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(buildTestPdf({testPdfTextPage("Before the bomb"), testPdfMemoryBombPage()}));
    file.close();
    startApp(u"openai"_s);
    // The copied file is what the popup captures: the reading of its text is under way in the child.
    ASSERT_TRUE(E2E::putOnClipboard(QUrl::fromLocalFile(bomb).toEncoded() + "\r\n", u"text/uri-list"_s));
    startEditorWithSelection();
    // The double tap that opens the popup starts the capture.
    ASSERT_TRUE(xdotool({u"key"_s, u"--delay"_s, u"80"_s, u"Shift_L"_s, u"Shift_L"_s}));
    QString child;
    ASSERT_TRUE(E2E::waitUntil(
        [this, &child] {
            child =
                QString::fromLatin1(
                    E2E::run(u"pgrep"_s, {u"-P"_s, QString::number(app->pid()), u"-f"_s, u"quillwright-pdftext"_s}).out)
                    .trimmed();
            return !child.isEmpty();
        },
        15s));
    const qint64 elapsed = terminateAndTime();
    std::printf("SIGTERM while a PDF bomb is read: exit after %lld ms\n", elapsed);
    EXPECT_EQ(exitCode, 0) << app->allOutput().constData();
    EXPECT_LT(elapsed, 2000);
    // The app's own child went with it (other programs' readers may run meanwhile).
    EXPECT_TRUE(E2E::waitUntil([&child] { return !QFileInfo::exists(u"/proc/"_s + child); }, 2s))
        << child.toStdString();
}

// A long reply that is one paragraph (5 MB, twenty times what is rendered): the popup shows its beginning, rendered
// in steps, and SIGTERM while it renders ends the app at once.
TEST_F(PopupHostileE2ETest, SigtermEndsAtOnceWhileAReplyOfOneParagraphRenders)
{
    // Written out by hand, as a service sends it; the sentence needs no escapes.
    const QByteArray sentence = "Word after word, a reply of one paragraph that never ends. ";
    QByteArray body = R"({"choices":[{"index":0,"message":{"role":"assistant","content":")";
    body.reserve(5 * 1024 * 1024 + 256);
    while (body.size() + sentence.size() < 5 * 1024 * 1024)
        body += sentence;
    body += R"("}}]})";
    server.setReply(u"/v1/chat/completions"_s, TestServer::Reply::json(body));
    startApp(u"openai"_s);
    sendFromThePopup();
    ASSERT_TRUE(server.waitForRequests(1, 30s)) << app->allOutput().constData();
    // Its row is there: the reply renders now.
    QElapsedTimer arrival;
    arrival.start();
    ASSERT_TRUE(E2E::waitUntil(
        [] {
            return E2E::atspi({u"--timeout"_s, u"20"_s, u"wait"_s, u"Assistant message"_s});
        },
        60s))
        << app->allOutput().constData();
    std::printf("the reply's row appeared %lld ms after the request\n", arrival.elapsed());
    const qint64 elapsed = terminateAndTime();
    std::printf("SIGTERM while a 5 MB reply of one paragraph renders: exit after %lld ms\n", elapsed);
    EXPECT_EQ(exitCode, 0) << app->allOutput().constData();
    EXPECT_LT(elapsed, 2000);
}

// Past a limit the popup shows an error that names it, and the app stays responsive and small.
TEST_F(PopupHostileE2ETest, EndlessReplyShowsTheLimitInThePopup)
{
    TestServer::Reply endless = TestServer::Reply::json({});
    endless.contentType = "application/octet-stream";
    endless.endlessChunk = QByteArray(64 * 1024, ' ');
    server.setReply(u"*"_s, endless);
    startApp(u"openai"_s);
    sendFromThePopup();
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"Error: The reply is larger than the limit of 32 MB."_s}))
        << app->allOutput().constData();
    QFile status(u"/proc/"_s + QString::number(app->pid()) + u"/status"_s);
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            const qint64 peakMb = line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
            std::printf("endless reply in the app: peak memory %lld MB\n", peakMb);
            EXPECT_LT(peakMb, 600);
        }
    }
    // Nothing is left running: the app quits cleanly.
    EXPECT_EQ(app->terminate(10s), 0);
}

// A reply that trickles a byte every few seconds never stays idle long enough for the idle time-out:
// the whole-request deadline ends it, and the popup says so. The deadline is shortened for the test.
TEST_F(PopupHostileE2ETest, TricklingReplyEndsAtTheRequestDeadline)
{
    TestServer::Reply trickle = TestServer::Reply::json({});
    trickle.endlessChunk = " ";
    trickle.chunkInterval = 2s;
    server.setReply(u"*"_s, trickle);
    constexpr qint64 deadlineMs = 8000;
    extraEnvironment.append({u"QUILLWRIGHT_REQUEST_DEADLINE_MS"_s, QString::number(deadlineMs)});
    startApp(u"openai"_s);
    sendFromThePopup();
    ASSERT_TRUE(server.waitForRequests(1, 20s)) << app->allOutput().constData();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(E2E::atspi(
        {u"--timeout"_s, u"60"_s, u"wait"_s, u"Error: The request took longer than the limit of 8 seconds."_s}))
        << app->allOutput().constData();
    // It ended at the deadline, while the server was still sending.
    EXPECT_GE(clock.elapsed(), deadlineMs / 2);
    EXPECT_GT(server.bytesStreamed(), 0);
    EXPECT_EQ(app->terminate(10s), 0);
}

// A reply that names 200 large images (4000 x 4000 pixels, 68 KB of PNG each): the popup loads its first
// images only, decoded at the width they are shown at, so the app stays small and answers its event
// loop throughout; SIGTERM then ends it at once.
TEST_F(PopupHostileE2ETest, ManyLargeImagesInAReplyStayWithinTheirBounds)
{
    constexpr int imageCount = 200;
    QImage large(4000, 4000, QImage::Format_RGB32);
    large.fill(Qt::darkCyan);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        large.save(&buffer, "PNG");
    }
    large = QImage();
    QString markdown = u"Here are the pictures.\n\n"_s;
    for (int i = 0; i < imageCount; ++i) {
        TestServer::Reply image = TestServer::Reply::json(png);
        image.contentType = "image/png";
        server.setReply(u"/large%1.png"_s.arg(i), image);
        markdown += u"![picture %1](%2/large%1.png) "_s.arg(i).arg(server.baseUrl());
    }
    server.setReply(u"*"_s, TestServer::Reply::json(openAIReply(markdown)));
    startApp(u"openai"_s);
    const qint64 peakBefore = peakMiB(app->pid());
    startEditorWithSelection();
    openPopup();
    std::optional<UiThreadProbe> probe;
    probe.emplace(app->pid());
    typeAndReturn(u"Type your message..."_s, u"Show me the pictures"_s);

    // The request, then the images the reply loads: its first ones, each once, and no others.
    const auto imageRequests = [this] {
        int count = 0;
        for (const TestServer::Request &request : server.requests())
            count += request.path.startsWith(u"/large"_s) ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(E2E::waitUntil([&] { return imageRequests() >= Limits::replyImagesShown; }, 60s))
        << imageRequests() << app->allOutput().constData();
    // Decoded and shown: the app has gone back to idle (its CPU time stands still over a few looks).
    qint64 cpuThen = cpuMs(app->pid());
    int stillLooks = 0;
    ASSERT_TRUE(E2E::waitUntil(
        [&] {
            const int samplesThen = probe->samples();
            if (!E2E::waitUntil([&] { return probe->samples() >= samplesThen + 100; }, 10s))
                return false;
            const qint64 cpuNow = cpuMs(app->pid());
            stillLooks = cpuNow - cpuThen <= 20 ? stillLooks + 1 : 0;
            cpuThen = cpuNow;
            return stillLooks >= 3;
        },
        120s))
        << "CPU " << cpuMs(app->pid()) << " ms, still looks " << stillLooks;
    EXPECT_EQ(imageRequests(), Limits::replyImagesShown);
    const UiThreadProbe::Gap longest = probe->longest();
    probe.reset();
    const qint64 peak = peakMiB(app->pid());
    const qint64 elapsed = terminateAndTime();
    std::printf(
        "%d images of 4000x4000 in a reply: longest UI-thread stall %lld ms (%lld ms of CPU in it), peak memory "
        "%lld -> %lld MiB, exit on SIGTERM after %lld ms\n",
        imageCount, longest.ms, longest.cpuMs, peakBefore, peak, elapsed);
    // A stall counts as far as the UI thread worked in it: on a loaded machine it may wait for a CPU.
    EXPECT_LE(longest.cpuMs, responsiveGapLimitMs * machineLoadFactor());
    // The images kept are a few megabytes; decodes at full size (64 MB each) run two at a time.
    EXPECT_LT(peak - peakBefore, 400);
    EXPECT_EQ(exitCode, 0) << app->allOutput().constData();
    EXPECT_LT(elapsed, 2000);
}

// A copied PDF whose text takes long to read: the popup comes within the PDF's time limit and says in one
// line what was left out and why; the pages read before are the context.
TEST_F(PopupHostileE2ETest, SlowPdfOpensThePopupWithinItsLimitAndSaysWhatWasLeftOut)
{
    const QString slow = dir.path() + u"/slow.pdf"_s;
    QFile file(slow);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(buildTestPdf({testPdfTextPage("Before the slow page"), testPdfSlowPage()}));
    file.close();
    startApp(u"openai"_s);
    ASSERT_TRUE(E2E::putOnClipboard(QUrl::fromLocalFile(slow).toEncoded() + "\r\n", u"text/uri-list"_s));
    startEditorWithSelection();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(xdotool({u"key"_s, u"--delay"_s, u"80"_s, u"Shift_L"_s, u"Shift_L"_s}));
    ASSERT_TRUE(E2E::atspi({u"--timeout"_s, u"30"_s, u"wait"_s, u"Type your message..."_s}))
        << app->allOutput().constData();
    const qint64 shownAfter = clock.elapsed();
    const QString notice = u"Reading the PDF's text took longer than the %1-second limit; the text of its first 1 "
                           u"of 2 pages is used."_s.arg(Limits::pdfExtractionTime.count() / 1000);
    ASSERT_TRUE(E2E::atspi({u"wait"_s, notice})) << app->allOutput().constData();
    EXPECT_TRUE(app->lines().contains(u"Error: "_s + notice));
    std::printf("slow PDF on the clipboard: popup after %lld ms\n", shownAfter);
    // Its time limit, and the usual few seconds of a capture on a loaded machine (the read was 20 s before).
    EXPECT_LT(shownAfter, Limits::pdfExtractionTime.count() + 8000);
    EXPECT_EQ(app->terminate(10s), 0);
}
