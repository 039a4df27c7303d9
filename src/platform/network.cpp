#include "network.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

namespace Network {

QNetworkAccessManager &manager()
{
    // Owned by the application object so it goes away with the event loop it belongs to.
    static QNetworkAccessManager *instance = [] {
        auto *m = new QNetworkAccessManager(QCoreApplication::instance());
        m->setAutoDeleteReplies(false);
        return m;
    }();
    return *instance;
}

} // namespace Network
