#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

class QNetworkAccessManager;

// One HTTP exchange within bounds: how much of a body is read, how long the transfer may stall,
// when the whole exchange ends, and where a redirect may lead. The service requests, the captured
// web pages and the images of replies all go through it, each with bounds of its own.
namespace Network {

// Where a redirect may lead. Whatever the rule, only to an http or https address: never to a
// local file, inline data or another scheme. A redirect that is not followed fails the exchange.
enum class Redirects {
    // Within the request's own origin (scheme, host and port), so its headers never reach another
    // server.
    sameOrigin,
    // To any web address that is no less safe: never from https to http.
    noLessSafe,
};

struct FetchBounds
{
    // A body announced or arriving larger than this ends the exchange (FetchEnd::tooLarge).
    qint64 maxBytes = 0;
    // No data for this long ends the exchange as failed, with QNetworkReply::OperationCanceledError.
    std::chrono::milliseconds transferTimeout{0};
    // The end of the whole exchange (FetchEnd::pastDeadline).
    QDeadlineTimer deadline = QDeadlineTimer::Forever;
    Redirects redirects = Redirects::sameOrigin;
    // How many redirects are followed at most.
    int maxRedirects = 50;
    // Ends the exchange at once when the application quits (FetchEnd::shutDown).
    bool endAtShutdown = false;
};

enum class FetchEnd {
    // The server answered, with any status; `error` tells whether Qt counts the status as one.
    answered,
    // No answer: no connection, a connection dropped mid-body, the transfer time-out, a redirect
    // not followed (refused by its rule or past the count), an address that is not a web address.
    failed,
    tooLarge,
    pastDeadline,
    shutDown,
};

struct FetchResult
{
    FetchEnd end = FetchEnd::failed;
    // The HTTP status, or -1 when the answer was not an HTTP response.
    int status = -1;
    // What Qt reported first, and its text (which may carry the address).
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    // The whole body when answered; empty otherwise.
    QByteArray body;
};

// The request is sent through `manager` as it is, with its headers and attributes, and the
// redirect policy, transfer time-out and redirect count of `bounds`; its body is asked for unpacked
// ("Accept-Encoding: identity") and never unpacked here. Awaited on the thread of
// `manager`, whose event loop keeps running; a large body is joined on a worker.
QCoro::Task<FetchResult> get(QNetworkAccessManager &manager, QNetworkRequest request, FetchBounds bounds);
// `body` is let go as soon as it has been handed to the network layer.
QCoro::Task<FetchResult> post(QNetworkAccessManager &manager, QNetworkRequest request, QByteArray body,
                              FetchBounds bounds);

} // namespace Network
