#include "fetch.h"

#include "network.h"

#include <QNetworkAccessManager>
#include <QTimer>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace Network {
namespace {

// What the network layer may hold of a body before the reader takes it. Without a bound, a server
// that sends faster than the body is read (an endless body on a fast link) fills memory within the
// network layer itself, where no limit of the reader can see it.
constexpr qint64 readBufferBytes = 1024 * 1024;
// A body larger than this is joined from its pieces off the calling thread.
constexpr qint64 joinOnWorkerBytes = 1024 * 1024;

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const
    {
        reply->disconnect();
        reply->deleteLater();
    }
};

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http"_s || scheme == u"https"_s;
}

int timerMilliseconds(std::chrono::milliseconds duration)
{
    return int(std::clamp<qint64>(duration.count(), 0, std::numeric_limits<int>::max()));
}

// Qt's own policies. (Its user-verified policy is not used: in a chain of redirects it follows each
// hop once more for every hop before it.)
QNetworkRequest::RedirectPolicy policyOf(Redirects redirects)
{
    return redirects == Redirects::sameOrigin ? QNetworkRequest::SameOriginRedirectPolicy
                                              : QNetworkRequest::NoLessSafeRedirectPolicy;
}

// An answer that is a redirect, with the error Qt gave for not following it.
bool isRedirectNotFollowed(const QNetworkReply &reply, int status)
{
    return status >= 300 && status < 400 && reply.error() != QNetworkReply::NoError;
}

// Aborts from the event loop rather than inside the signal that found the reason, so that the
// reply's finish never runs inside one of its own handlers.
void abortLater(QNetworkReply *reply)
{
    QMetaObject::invokeMethod(
        reply,
        [reply] {
            reply->setReadBufferSize(0);
            reply->abort();
        },
        Qt::QueuedConnection);
}

bool announcesMoreThan(const QNetworkReply &reply, qint64 limit)
{
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() && length.toLongLong() > limit;
}

QCoro::Task<FetchResult> exchange(QNetworkAccessManager &manager, QNetworkRequest request,
                                  std::optional<QByteArray> body, FetchBounds bounds)
{
    if (!isWebScheme(request.url()))
        co_return FetchResult{FetchEnd::failed,
                              -1,
                              QNetworkReply::ProtocolUnknownError,
                              u"Protocol \"%1\" is unknown"_s.arg(request.url().scheme()),
                              {}};
    if (bounds.endAtShutdown && Shutdown::isRequested())
        co_return FetchResult{FetchEnd::shutDown, -1, QNetworkReply::OperationCanceledError, {}, {}};
    if (bounds.deadline.hasExpired())
        co_return FetchResult{FetchEnd::pastDeadline, -1, QNetworkReply::OperationCanceledError, {}, {}};

    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, policyOf(bounds.redirects));
    request.setMaximumRedirectsAllowed(bounds.maxRedirects);
    request.setTransferTimeout(timerMilliseconds(bounds.transferTimeout));
    // Bodies are asked for unpacked, and Qt then unpacks nothing: its unpacking ignores the read
    // buffer's bound, fails a body that packs well after a few megabytes while the server goes on
    // sending, and crashes on a packed redirect body in a chain of redirects (Qt 6.4). Should a server
    // pack anyway, the body is what it sent, within the same limit.
    request.setRawHeader("Accept-Encoding", "identity");
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(body ? manager.post(request, *body) : manager.get(request));
    // The body may be large: let it go as soon as the network layer has it.
    body.reset();
    QNetworkReply *raw = reply.get();
    raw->setReadBufferSize(readBufferBytes);
    // A request with a body starts on the next turn of the event loop, and only then has the part
    // that must hear the bound: tell it again right after that start, before any answer is read.
    QMetaObject::invokeMethod(
        raw, [raw] { raw->setReadBufferSize(readBufferBytes); }, Qt::QueuedConnection);

    BodyPieces received;
    std::optional<FetchEnd> stoppedAs;
    bool redirectRefused = false;
    const auto stop = [&](FetchEnd end) {
        if (stoppedAs)
            return;
        stoppedAs = end;
        received.clear();
        abortLater(raw);
    };
    // The context of every handler below: it goes first when the exchange ends, and takes them along.
    QObject handlers;
    // Qt follows web addresses only; should it ever follow another scheme, the exchange ends there.
    QObject::connect(raw, &QNetworkReply::redirected, &handlers, [&](const QUrl &target) {
        if (!isWebScheme(target)) {
            redirectRefused = true;
            stop(FetchEnd::failed);
        }
    });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &handlers, [&, raw] {
        if (announcesMoreThan(*raw, bounds.maxBytes))
            stop(FetchEnd::tooLarge);
    });
    QObject::connect(raw, &QNetworkReply::readyRead, &handlers, [&, raw] {
        QByteArray chunk = raw->readAll();
        if (stoppedAs)
            return;
        received.append(std::move(chunk));
        if (received.size() > bounds.maxBytes)
            stop(FetchEnd::tooLarge);
    });
    // Content that cannot be unpacked fails the reply, yet the network layer goes on reading what the
    // server sends: end it. (Every other error finishes the reply by itself; aborting one that is
    // still finishing, after a refused redirect, makes Qt unpack the redirect's body after it let go of
    // its unpacker.)
    QObject::connect(raw, &QNetworkReply::errorOccurred, &handlers, [raw](QNetworkReply::NetworkError error) {
        if (error == QNetworkReply::UnknownContentError)
            QMetaObject::invokeMethod(
                raw, [raw] { raw->abort(); }, Qt::QueuedConnection);
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.callOnTimeout(&handlers, [&] { stop(FetchEnd::pastDeadline); });
    if (!bounds.deadline.isForever())
        deadline.start(timerMilliseconds(std::chrono::milliseconds(bounds.deadline.remainingTime())));
    if (bounds.endAtShutdown)
        QObject::connect(&Shutdown::instance(), &Shutdown::requested, &handlers, [&] { stop(FetchEnd::shutDown); });

    co_await raw;
    deadline.stop();

    FetchResult result;
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.status = status.isValid() ? status.toInt() : -1;
    result.error = raw->error();
    result.errorText = raw->errorString();
    if (redirectRefused) {
        result.error = QNetworkReply::InsecureRedirectError;
        result.errorText = u"The server redirected the request to another address, which is not followed."_s;
    }
    if (stoppedAs) {
        result.end = *stoppedAs;
        co_return result;
    }
    if (isTransportFailure(*raw) || isRedirectNotFollowed(*raw, result.status)) {
        result.end = FetchEnd::failed;
        co_return result;
    }
    received.append(raw->readAll());
    if (received.size() > bounds.maxBytes) {
        result.end = FetchEnd::tooLarge;
        co_return result;
    }
    result.end = FetchEnd::answered;
    // A long body is joined on a worker, a short one here.
    if (received.size() > joinOnWorkerBytes)
        result.body = co_await QtConcurrent::run(&BodyPieces::joined, std::exchange(received, {}));
    else
        result.body = received.joined();
    co_return result;
}

} // namespace

QCoro::Task<FetchResult> get(QNetworkAccessManager &manager, QNetworkRequest request, FetchBounds bounds)
{
    return exchange(manager, request, std::nullopt, bounds);
}

QCoro::Task<FetchResult> post(QNetworkAccessManager &manager, QNetworkRequest request, QByteArray body,
                              FetchBounds bounds)
{
    return exchange(manager, request, std::move(body), bounds);
}

} // namespace Network
