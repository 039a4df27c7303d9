#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>

class QNetworkAccessManager;

// One HTTP exchange over the shared network manager, and the reads of image addresses that a reply
// names, each within the bounds of its request.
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
    std::chrono::milliseconds transferTimeout{60'000};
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

// How a read on the calling thread ended.
enum class ReadEnd { done, failed, tooLarge, pastDeadline, shutDown };
struct ReadResult
{
    ReadEnd end = ReadEnd::failed;
    QByteArray bytes;
};

// Reads an http or https address through `manager`, on the main thread's event loop. It ends at
// `deadline`, past `maxBytes`, and at once when the application quits. Redirects are followed to
// web addresses only.
QCoro::Task<ReadResult> read(QNetworkAccessManager &manager, QUrl url, qint64 maxBytes, QDeadlineTimer deadline,
                             std::chrono::milliseconds transferTimeout);

// Qt's error text with the key taken out of the URL query that carried it ("key=<key>").
QString scrubbedQueryKey(QString text, const QString &key);

// "60 seconds", "3 minutes", "1.5 seconds".
QString describeDuration(std::chrono::milliseconds duration);

} // namespace HttpExchange
