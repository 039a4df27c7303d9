#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// One HTTP exchange over the shared network manager.
namespace HttpExchange {

struct Result
{
    // The HTTP status, or -1 when the answer was not an HTTP response.
    int status = -1;
    QByteArray body;
};

// Posts `body` and awaits the whole answer. A failed exchange (no connection, time-out, a
// connection dropped mid-body) throws NetworkError with Qt's text, from which `secret` is removed.
QCoro::Task<Result> post(QNetworkRequest request, QByteArray body, QString secret);

// Reads an http or https address for a thread other than the manager's: the read runs on the
// manager's event loop while the calling thread waits. Nothing on any failure, on another scheme
// or when called from the manager's thread (which must never wait for the network).
std::optional<QByteArray> readBlocking(QPointer<QNetworkAccessManager> manager, const QUrl &url,
                                       std::chrono::milliseconds timeout);

} // namespace HttpExchange
