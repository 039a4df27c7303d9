/*
 * Serves PNG images over HTTP on a loopback port and counts every request by path, including
 * requests for paths with no image. addImage encodes each image once and keeps the bytes under its
 * path, and url builds the address from the port that was actually bound. Each socket's bytes
 * collect in m_pending until a blank line ends the headers. Then a single response is written and
 * the connection is closed.
 */
#pragma once

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>

// A tiny HTTP server on 127.0.0.1 that serves PNG images by path and counts the requests it gets.
class ImageServer final : public QObject
{
public:
    ImageServer()
    {
        // Port 0 lets the system pick a free port, which url reads back through serverPort.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    void addImage(const QString &path, const QImage &image)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        m_bodies.insert(path, buffer.data());
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    int requestCount(const QString &path) const { return m_counts.value(path); }

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &pending = m_pending[socket];
        pending += socket->readAll();
        if (!pending.contains("\r\n\r\n"))
            return;
        // Only the second word of the request line is used, so "GET /a.png HTTP/1.1" gives
        // "/a.png". A query string stays part of the path.
        const QList<QByteArray> requestLine = pending.left(pending.indexOf("\r\n")).split(' ');
        m_pending.remove(socket);
        const QString path = requestLine.size() > 1 ? QString::fromUtf8(requestLine.at(1)) : QString();
        // The count is raised before the lookup, so requests that get a 404 are counted too.
        ++m_counts[path];
        const auto body = m_bodies.constFind(path);
        QByteArray response;
        if (body == m_bodies.cend()) {
            response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else {
            response = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                + QByteArray::number(body->size()) + "\r\nConnection: close\r\n\r\n" + *body;
        }
        socket->write(response);
        // With the response marked "Connection: close", each connection serves exactly one
        // request.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QString, QByteArray> m_bodies;
    QHash<QString, int> m_counts;
    QHash<QTcpSocket *, QByteArray> m_pending;
};
