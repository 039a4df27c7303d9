// Runs GoogleTest inside a QApplication, so tests can use widgets, timers and the network.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {
// Lets the network managers the tests used go idle before the application object deletes them.
// A manager gives its HTTP thread five seconds to stop and leaks it past that; on a loaded machine
// the thread can still be winding down replies aborted by the last test. The event loop runs until
// no manager holds a reply any more (or a generous bound passes), then the managers go one by one.
void settleNetwork(QApplication &app)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<QNetworkAccessManager *> managers =
        app.findChildren<QNetworkAccessManager *>(Qt::FindDirectChildrenOnly);
    const auto busy = [&] {
        for (const QNetworkAccessManager *manager : managers)
            for (const QNetworkReply *reply : manager->findChildren<QNetworkReply *>())
                if (reply->isRunning())
                    return true;
        return false;
    };
    const QDeadlineTimer bound(std::chrono::seconds(30));
    while (busy() && !bound.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    for (QNetworkAccessManager *manager : managers)
        delete manager;
}
} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    settleNetwork(app);
    return result;
}
