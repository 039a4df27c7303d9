// Quitting while a Gemini reply waits for image addresses that never answer: the read ends at once,
// and nothing on the shared thread pool is left waiting, so the application's exit never hangs.
// A program of its own: the quit, once announced, holds for the rest of the process.
#include "foundation/network.h"
#include "providers/geminiprovider.h"
#include "providertestutil.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

TEST_F(ServerTest, QuitEndsImageReadsThatNeverAnswer)
{
    TestServer::Reply never = TestServer::Reply::json("");
    never.delay = 3600s;
    server.setReply(u"/never.png"_s, never);
    QByteArray parts;
    for (int i = 0; i < 4; ++i)
        parts += QByteArray(i ? "," : "") + R"({"functionCall":{"name":"generateImage","args":{"imageUrl":")"
            + (server.baseUrl() + u"/never.png"_s).toUtf8() + R"("}}})";
    server.setReply(u"/v1beta/models/gemini-2.0-flash:generateContent"_s,
                    TestServer::Reply::json(R"({"candidates":[{"content":{"parts":[)" + parts + "]}}]}"));

    GeminiProvider provider(GeminiConfig{testKey, u"gemini-2.0-flash"_s});
    QElapsedTimer sinceQuit;
    QTimer poll;
    poll.setInterval(10ms);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        // The first image address is being read: quit now.
        if (server.requests().size() == 2 && !sinceQuit.isValid()) {
            sinceQuit.start();
            Network::Shutdown::instance().request();
        }
    });
    poll.start();
    const auto error = errorOf<NetworkError>(
        [&] { awaitResponse(provider.generateResponse(std::nullopt, u"hello"_s, {}, std::nullopt)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QNetworkReply::OperationCanceledError);
    ASSERT_TRUE(sinceQuit.isValid());
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(2000));
    std::printf("image read let go %lld ms after the quit\n", sinceQuit.elapsed());
    EXPECT_LT(sinceQuit.elapsed(), 2000);
    // Only the first of the four addresses was asked for.
    EXPECT_EQ(server.requests().size(), 2);
}

} // namespace
