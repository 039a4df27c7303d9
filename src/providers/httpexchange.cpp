#include "httpexchange.h"

#include "platform/network.h"
#include "providererror.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>

#include <qcoro/qcoronetworkreply.h>

#include <future>
#include <memory>

using namespace Qt::StringLiterals;

namespace HttpExchange {
namespace {

// How long a waiting thread allows beyond the transfer time-out for the main loop to answer.
constexpr std::chrono::seconds kBlockingReadMargin{5};

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

// Errors of the connection itself (refused, closed mid-body, timed out, broken protocol), as
// opposed to an error status the server chose to answer with.
bool isTransportError(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    return (code > 0 && code < 200) || error == QNetworkReply::ProtocolFailure;
}

QString scrubbed(QString text, const QString &secret)
{
    if (secret.isEmpty())
        return text;
    text.replace(secret, u"<key>"_s);
    text.replace(QString::fromLatin1(QUrl::toPercentEncoding(secret)), u"<key>"_s);
    return text;
}

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http"_s || scheme == u"https"_s;
}

} // namespace

QCoro::Task<Result> post(QNetworkRequest request, QByteArray body, QString secret)
{
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(Network::manager().post(request, body));
    // The body may be large: let it go as soon as it has been sent.
    body = QByteArray();
    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (isTransportError(error) || (error != QNetworkReply::NoError && !status.isValid()))
        throw NetworkError(error, scrubbed(reply->errorString(), secret));
    co_return Result{status.isValid() ? status.toInt() : -1, reply->readAll()};
}

std::optional<QByteArray> readBlocking(QPointer<QNetworkAccessManager> manager, const QUrl &url,
                                       std::chrono::milliseconds timeout)
{
    if (!manager || !isWebScheme(url) || QThread::currentThread() == manager->thread())
        return std::nullopt;
    auto promise = std::make_shared<std::promise<std::optional<QByteArray>>>();
    std::future<std::optional<QByteArray>> result = promise->get_future();
    const bool queued = QMetaObject::invokeMethod(
        manager.data(),
        [url, timeout, promise, manager] {
            QNetworkRequest request(url);
            request.setTransferTimeout(int(timeout.count()));
            // Redirects are followed only to other web addresses, never to a local file.
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
            if (!manager)
                return;
            QNetworkReply *reply = manager->get(request);
            QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
                if (isWebScheme(target))
                    Q_EMIT reply->redirectAllowed();
                else
                    reply->abort();
            });
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise] {
                if (reply->error() == QNetworkReply::NoError)
                    promise->set_value(reply->readAll());
                else
                    promise->set_value(std::nullopt);
                reply->deleteLater();
            });
        },
        Qt::QueuedConnection);
    if (!queued || result.wait_for(timeout + kBlockingReadMargin) != std::future_status::ready)
        return std::nullopt;
    try {
        return result.get();
    } catch (const std::future_error &) {
        // The manager went away with the application before the read finished.
        return std::nullopt;
    }
}

} // namespace HttpExchange
