#pragma once

#include "foundation/limits.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>

// One request to a service over the shared network manager, within the bounds of the request, with
// the errors of the providers.
namespace HttpExchange {

struct Result
{
    // The HTTP status, or -1 when the answer was not an HTTP response.
    int status = -1;
    QByteArray body;
};

struct Bounds
{
    // The domain of the provider errors raised when a limit is passed.
    QString domain;
    // Replaced by "<key>" in Qt's error texts where it stands as the value of the URL's "key" query
    // parameter (the one place a key travels in a URL); never replaced anywhere else.
    QString queryKey;
    // No data for this long fails the exchange with "The request timed out after … seconds.".
    std::chrono::milliseconds transferTimeout = Limits::requestIdleTimeout;
    // The end of the whole request, and its length for the message.
    QDeadlineTimer deadline = QDeadlineTimer::Forever;
    std::chrono::milliseconds deadlineLength{0};
    // A larger body fails the exchange with an error that names the limit.
    qint64 maxBodyBytes = 0;
};

// Posts `body` and awaits the whole answer. Redirects are followed only within the request's own
// origin (scheme, host and port), so its headers never reach another server. A failed exchange
// (no connection, time-out, a connection dropped mid-body, a refused redirect) throws NetworkError;
// a limit passed throws ProviderError naming it.
QCoro::Task<Result> post(QNetworkRequest request, QByteArray body, Bounds bounds);

// Qt's error text with the key taken out of the URL query that carried it ("key=<key>").
QString scrubbedQueryKey(QString text, const QString &key);

// "60 seconds", "3 minutes", "1.5 seconds".
QString describeDuration(std::chrono::milliseconds duration);

} // namespace HttpExchange
