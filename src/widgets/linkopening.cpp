#include "linkopening.h"

#include "markdownrenderer.h"

#include <QByteArray>
#include <QList>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// `text` percent-decoded again while that changes it, so "%2561ttach" reads as "attach" too.
QByteArray fullyDecoded(QByteArray text)
{
    for (int round = 0; round < 4; ++round) {
        QByteArray decoded = QByteArray::fromPercentEncoding(text);
        if (decoded == text)
            break;
        text = std::move(decoded);
    }
    return text;
}

// Whether one "name=value" field of a mailto query asks for an attachment, as any mail program may
// read it: decoded before or after it is split, at '&' or at ';', its names in any case and spacing.
bool asksForAttachment(const QByteArray &field)
{
    QByteArray decoded = fullyDecoded(field);
    decoded.replace(';', '&');
    const QList<QByteArray> parts = decoded.split('&');
    for (const QByteArray &part : parts) {
        const qsizetype equals = part.indexOf('=');
        QByteArray name = equals < 0 ? part : part.left(equals);
        if (name.replace('+', ' ').trimmed().toLower().startsWith("attach"))
            return true;
    }
    return false;
}

} // namespace

namespace Markdown {

std::optional<QUrl> linkToOpen(const QUrl &url)
{
    if (!isOpenableLink(url))
        return std::nullopt;
    if (url.scheme().toLower() != u"mailto"_s)
        return url;
    // A '?' that only appears once the address is decoded would start headers no one checked here.
    if (fullyDecoded(url.path(QUrl::FullyEncoded).toLatin1()).contains('?'))
        return std::nullopt;
    if (!url.hasQuery())
        return url;
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    QList<QByteArray> kept;
    bool dropped = false;
    for (const QByteArray &field : query.split('&')) {
        if (asksForAttachment(field))
            dropped = true;
        else
            kept.append(field);
    }
    if (!dropped)
        return url;
    QUrl safe = url;
    kept.removeAll(QByteArray());
    if (kept.isEmpty())
        safe.setQuery(QString());
    else
        safe.setQuery(QString::fromLatin1(kept.join('&')), QUrl::StrictMode);
    if (!safe.isValid())
        return std::nullopt;
    return safe;
}

} // namespace Markdown
