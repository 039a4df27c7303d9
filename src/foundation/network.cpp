#include "network.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

namespace Network {

QNetworkAccessManager &manager()
{
    // Owned by the application object so it goes away with the event loop it belongs to.
    static QNetworkAccessManager *instance = [] {
        auto *m = new QNetworkAccessManager(QCoreApplication::instance());
        m->setAutoDeleteReplies(false);
        return m;
    }();
    Shutdown::instance();
    return *instance;
}

bool isTransportFailure(const QNetworkReply &reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return false;
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return true;
    // A status arrived, yet the connection failed afterwards (closed mid-body, timed out, aborted).
    // Qt files a 407 among the proxy errors (1xx) although the server answered it.
    const int code = int(error);
    const bool connection = code > 0 && code < 100;
    return connection || error == QNetworkReply::ProtocolFailure;
}

Shutdown &Shutdown::instance()
{
    static Shutdown *shutdown = new Shutdown;
    return *shutdown;
}

Shutdown::Shutdown()
{
    if (QCoreApplication *app = QCoreApplication::instance()) {
        moveToThread(app->thread());
        connect(app, &QCoreApplication::aboutToQuit, this, &Shutdown::request, Qt::DirectConnection);
    }
}

void Shutdown::request()
{
    if (!s_requested.exchange(true))
        Q_EMIT requested();
}

void BodyPieces::append(QByteArray piece)
{
    if (piece.isEmpty())
        return;
    m_size += piece.size();
    m_pieces.append(std::move(piece));
}

void BodyPieces::clear()
{
    m_pieces.clear();
    m_size = 0;
}

QByteArray BodyPieces::joined() const
{
    if (m_pieces.size() == 1)
        return m_pieces.first();
    QByteArray body;
    body.reserve(m_size);
    for (const QByteArray &piece : m_pieces)
        body += piece;
    return body;
}

} // namespace Network
