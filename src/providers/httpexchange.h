#pragma once

#include <QByteArray>
#include <QNetworkRequest>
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

// Reads an http or https address for a thread that is not the main one: the read runs on the
// main thread's event loop while the calling thread waits. Nothing on any failure, on another
// scheme or when called from the main thread (which must never wait for the network).
std::optional<QByteArray> readBlocking(const QUrl &url, std::chrono::milliseconds timeout);

} // namespace HttpExchange
