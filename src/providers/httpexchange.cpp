#include "httpexchange.h"

#include "foundation/limits.h"
#include "foundation/network.h"
#include "providererror.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace HttpExchange {
namespace {

// What the network layer may hold of a body before the reader takes it. Without a bound, a server
// that sends faster than the body is read (an endless body on a fast link) fills memory within the
// network layer itself, where no limit of the reader can see it.
constexpr qint64 kReadBufferBytes = 1024 * 1024;
// A reply body larger than this is joined from its pieces off the main thread.
constexpr qint64 kJoinOnWorkerBytes = 1024 * 1024;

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

} // namespace

QString describeDuration(std::chrono::milliseconds duration)
{
    const qint64 ms = duration.count();
    if (ms >= 120'000 && ms % 60'000 == 0)
        return QString::number(ms / 60'000) + u" minutes"_s;
    if (ms == 1000)
        return u"1 second"_s;
    if (ms % 1000 == 0)
        return QString::number(ms / 1000) + u" seconds"_s;
    return QString::number(double(ms) / 1000.0, 'g', 3) + u" seconds"_s;
}

QString scrubbedQueryKey(QString text, const QString &key)
{
    if (key.isEmpty())
        return text;
    // The key as the URL carries it, raw or percent-encoded, and only as a whole query value.
    const QStringList forms{key, QString::fromLatin1(QUrl::toPercentEncoding(key))};
    for (const QString &form : forms) {
        const QRegularExpression inQuery(u"([?&]key=)"_s + QRegularExpression::escape(form)
                                         + u"(?=$|[&#\\s\"'<>)\\]])"_s);
        text.replace(inQuery, u"\\1<key>"_s);
    }
    return text;
}

QCoro::Task<Result> post(QNetworkRequest request, QByteArray body, Bounds bounds)
{
    const auto pastDeadlineError = [&bounds] {
        return ProviderError(bounds.domain, -1,
                             u"The request took longer than the limit of "_s + describeDuration(bounds.deadlineLength)
                                 + u"."_s);
    };
    if (bounds.deadline.hasExpired())
        throw pastDeadlineError();
    // Credentials stay with their origin: a redirect elsewhere ends the exchange.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(timerMilliseconds(bounds.transferTimeout));

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(Network::manager().post(request, body));
    // The body may be large: let it go as soon as it has been sent.
    body = QByteArray();
    QNetworkReply *raw = reply.get();

    struct Progress
    {
        Network::BodyPieces received;
        bool tooLarge = false;
        bool pastDeadline = false;
    };
    auto progress = std::make_shared<Progress>();
    const qint64 limit = bounds.maxBodyBytes;
    // A request with a body starts on the next turn of the event loop, and only then has the part
    // that must hear the bound: tell it right after that start, before any answer can be read.
    QMetaObject::invokeMethod(
        raw, [raw] { raw->setReadBufferSize(kReadBufferBytes); }, Qt::QueuedConnection);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, progress, limit] {
        if (!progress->tooLarge && announcesMoreThan(*raw, limit)) {
            progress->tooLarge = true;
            abortLater(raw);
        }
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, progress, limit] {
        QByteArray chunk = raw->readAll();
        if (progress->tooLarge || progress->pastDeadline)
            return;
        progress->received.append(std::move(chunk));
        if (progress->received.size() > limit) {
            progress->tooLarge = true;
            progress->received.clear();
            abortLater(raw);
        }
    });
    if (!bounds.deadline.isForever()) {
        auto *timer = new QTimer(raw);
        timer->setSingleShot(true);
        timer->callOnTimeout(raw, [raw, progress] {
            progress->pastDeadline = true;
            progress->received.clear();
            abortLater(raw);
        });
        timer->start(timerMilliseconds(std::chrono::milliseconds(bounds.deadline.remainingTime())));
    }

    co_await raw;

    if (progress->tooLarge)
        throw ProviderError(bounds.domain, -1,
                            u"The reply is larger than the limit of "_s + Limits::sizeText(limit) + u"."_s);
    if (progress->pastDeadline)
        throw pastDeadlineError();
    const QNetworkReply::NetworkError error = reply->error();
    if (Network::isTransportFailure(*reply)) {
        // Nothing else aborts the exchange: a cancelled one ran out of its transfer time-out.
        if (error == QNetworkReply::OperationCanceledError)
            throw NetworkError(QNetworkReply::TimeoutError,
                               u"The request timed out after "_s + describeDuration(bounds.transferTimeout) + u"."_s);
        if (error == QNetworkReply::InsecureRedirectError)
            throw NetworkError(error,
                               u"The server redirected the request to another address, which is not followed."_s);
        throw NetworkError(error, scrubbedQueryKey(reply->errorString(), bounds.queryKey));
    }
    progress->received.append(reply->readAll());
    if (progress->received.size() > limit)
        throw ProviderError(bounds.domain, -1,
                            u"The reply is larger than the limit of "_s + Limits::sizeText(limit) + u"."_s);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A long reply is joined on a worker, a short one here.
    QByteArray joined;
    if (progress->received.size() > kJoinOnWorkerBytes)
        joined = co_await QtConcurrent::run(&Network::BodyPieces::joined, std::exchange(progress->received, {}));
    else
        joined = progress->received.joined();
    co_return Result{status.isValid() ? status.toInt() : -1, std::move(joined)};
}

QCoro::Task<ReadResult> read(QNetworkAccessManager &manager, QUrl url, qint64 maxBytes, QDeadlineTimer deadline,
                             std::chrono::milliseconds transferTimeout)
{
    if (!isWebScheme(url))
        co_return ReadResult{ReadEnd::failed, {}};
    if (Network::Shutdown::isRequested())
        co_return ReadResult{ReadEnd::shutDown, {}};
    if (deadline.hasExpired())
        co_return ReadResult{ReadEnd::pastDeadline, {}};

    QNetworkRequest request(url);
    request.setTransferTimeout(timerMilliseconds(transferTimeout));
    // Redirects are followed only to other web addresses, never to a local file.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(manager.get(request));
    QNetworkReply *raw = reply.get();
    raw->setReadBufferSize(kReadBufferBytes);

    ReadResult result{ReadEnd::done, {}};
    bool stopped = false;
    const auto stop = [&](ReadEnd end) {
        if (std::exchange(stopped, true))
            return;
        result = ReadResult{end, {}};
        abortLater(raw);
    };
    // The context of every handler below: it goes first when the read ends, and takes them along.
    QObject handlers;
    QObject::connect(raw, &QNetworkReply::redirected, &handlers, [&, raw](const QUrl &target) {
        if (isWebScheme(target))
            Q_EMIT raw->redirectAllowed();
        else
            stop(ReadEnd::failed);
    });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &handlers, [&, raw] {
        if (announcesMoreThan(*raw, maxBytes))
            stop(ReadEnd::tooLarge);
    });
    QObject::connect(raw, &QNetworkReply::readyRead, &handlers, [&, raw] {
        QByteArray chunk = raw->readAll();
        if (stopped)
            return;
        result.bytes += chunk;
        if (result.bytes.size() > maxBytes)
            stop(ReadEnd::tooLarge);
    });
    QTimer timer;
    timer.setSingleShot(true);
    timer.callOnTimeout(&handlers, [&] { stop(ReadEnd::pastDeadline); });
    if (!deadline.isForever())
        timer.start(timerMilliseconds(std::chrono::milliseconds(deadline.remainingTime())));
    QObject::connect(&Network::Shutdown::instance(), &Network::Shutdown::requested, &handlers,
                     [&] { stop(ReadEnd::shutDown); });
    if (Network::Shutdown::isRequested())
        stop(ReadEnd::shutDown);

    co_await raw;
    timer.stop();
    if (stopped)
        co_return result;
    if (raw->error() != QNetworkReply::NoError)
        co_return ReadResult{ReadEnd::failed, {}};
    result.bytes += raw->readAll();
    if (result.bytes.size() > maxBytes)
        co_return ReadResult{ReadEnd::tooLarge, {}};
    co_return result;
}

} // namespace HttpExchange
