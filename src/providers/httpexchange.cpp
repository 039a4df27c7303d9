#include "httpexchange.h"

#include "foundation/fetch.h"
#include "foundation/limits.h"
#include "foundation/network.h"
#include "providererror.h"

#include <QNetworkReply>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace HttpExchange {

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
    const auto tooLargeError = [&bounds] {
        return ProviderError(bounds.domain, -1,
                             u"The reply is larger than the limit of "_s + Limits::sizeText(bounds.maxBodyBytes) + u"."_s);
    };
    // Credentials stay with their origin: a redirect elsewhere ends the exchange.
    Network::FetchBounds fetchBounds;
    fetchBounds.maxBytes = bounds.maxBodyBytes;
    fetchBounds.transferTimeout = bounds.transferTimeout;
    fetchBounds.deadline = bounds.deadline;
    fetchBounds.redirects = Network::Redirects::sameOrigin;
    QCoro::Task<Network::FetchResult> posting =
        Network::post(Network::manager(), request, std::move(body), fetchBounds);
    Network::FetchResult fetched = co_await std::move(posting);

    switch (fetched.end) {
    case Network::FetchEnd::answered:
        co_return Result{fetched.status, std::move(fetched.body)};
    case Network::FetchEnd::tooLarge:
        throw tooLargeError();
    case Network::FetchEnd::pastDeadline:
        throw pastDeadlineError();
    case Network::FetchEnd::shutDown:
        throw NetworkError(QNetworkReply::OperationCanceledError, u"Operation canceled"_s);
    case Network::FetchEnd::failed:
        break;
    }
    // Nothing else aborts the exchange: a cancelled one ran out of its transfer time-out.
    if (fetched.error == QNetworkReply::OperationCanceledError)
        throw NetworkError(QNetworkReply::TimeoutError,
                           u"The request timed out after "_s + describeDuration(bounds.transferTimeout) + u"."_s);
    if (fetched.error == QNetworkReply::InsecureRedirectError)
        throw NetworkError(fetched.error,
                           u"The server redirected the request to another address, which is not followed."_s);
    throw NetworkError(fetched.error, scrubbedQueryKey(fetched.errorText, bounds.queryKey));
}

} // namespace HttpExchange
