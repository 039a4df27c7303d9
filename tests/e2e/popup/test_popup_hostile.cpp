// Hostile servers against the real application: SIGTERM while a Gemini reply waits for image
// addresses that never answer, or while a reply body never ends, ends the app at once; a reply
// that never ends, fast or trickling, ends at its limit with an error in the popup.
#include "desktopfixtures.h"
#include "popupe2e.h"

#include <QElapsedTimer>
#include <QFileInfo>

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
    constexpr qint64 kDeadlineMs = 8000;
    extraEnvironment.append({u"QUILLWRIGHT_REQUEST_DEADLINE_MS"_s, QString::number(kDeadlineMs)});
    startApp(u"openai"_s);
    sendFromThePopup();
    ASSERT_TRUE(server.waitForRequests(1, 20s)) << app->allOutput().constData();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(E2E::atspi(
        {u"--timeout"_s, u"60"_s, u"wait"_s, u"Error: The request took longer than the limit of 8 seconds."_s}))
        << app->allOutput().constData();
    // It ended at the deadline, while the server was still sending.
    EXPECT_GE(clock.elapsed(), kDeadlineMs / 2);
    EXPECT_GT(server.bytesStreamed(), 0);
    EXPECT_EQ(app->terminate(10s), 0);
}
