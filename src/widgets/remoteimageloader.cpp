#include "remoteimageloader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

using namespace Qt::StringLiterals;

namespace {
// Largest image body accepted; a larger download is aborted.
constexpr qint64 kMaxImageBytes = 32 * 1024 * 1024;
// Largest decoded image, in megabytes of pixels, so a small file cannot expand into gigabytes.
constexpr int kMaxDecodedMegabytes = 256;
// Memory cache budget in kilobytes of decoded pixels.
constexpr int kMemoryCacheKilobytes = 96 * 1024;
// Disk cache budget.
constexpr qint64 kDiskCacheBytes = 100 * 1024 * 1024;
// A stalled download is given up after this long without data.
constexpr int kTransferTimeoutMs = 30000;
constexpr int kMaxRedirects = 5;

QImage decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kMaxDecodedMegabytes);
    reader.setAutoTransform(true);
    return reader.read();
}

int costOf(const QImage &image)
{
    return static_cast<int>(std::max<qsizetype>(1, image.sizeInBytes() / 1024));
}
} // namespace

RemoteImageLoader::RemoteImageLoader(ManagerSource manager, const QString &diskCacheDirectory, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{
    m_memory.setMaxCost(kMemoryCacheKilobytes);
    if (!diskCacheDirectory.isEmpty()) {
        // Pictures from replies are the user's own: the cache is readable by its owner only.
        QDir().mkpath(diskCacheDirectory);
        QFile::setPermissions(diskCacheDirectory,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_diskCache = new QNetworkDiskCache(this);
        m_diskCache->setCacheDirectory(diskCacheDirectory);
        m_diskCache->setMaximumCacheSize(kDiskCacheBytes);
    }
}

RemoteImageLoader::~RemoteImageLoader() = default;

QString RemoteImageLoader::defaultDiskCacheDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u"/Quillwright/images"_s;
}

std::optional<QImage> RemoteImageLoader::cachedImage(const QUrl &url) const
{
    if (const QImage *image = m_memory.object(url))
        return *image;
    return std::nullopt;
}

void RemoteImageLoader::clearMemoryCache()
{
    m_memory.clear();
}

void RemoteImageLoader::load(const QUrl &url, QObject *context, Callback done)
{
    if (const QImage *image = m_memory.object(url)) {
        const QImage copy = *image;
        QMetaObject::invokeMethod(
            context ? context : this, [done = std::move(done), copy] { done(copy); }, Qt::QueuedConnection);
        return;
    }
    const bool inFlight = m_waiting.contains(url);
    m_waiting[url].append(Waiter{QPointer<QObject>(context), std::move(done)});
    if (inFlight)
        return;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http"_s && scheme != u"https"_s)) {
        QMetaObject::invokeMethod(
            this, [this, url] { finish(url, {}); }, Qt::QueuedConnection);
        return;
    }
    fetch(QPointer<RemoteImageLoader>(this), url);
}

QCoro::Task<> RemoteImageLoader::fetch(QPointer<RemoteImageLoader> self, QUrl url)
{
    // From the disk cache first.
    QByteArray bytes;
    if (self->m_diskCache) {
        if (std::unique_ptr<QIODevice> cached{self->m_diskCache->data(url)}) {
            if (cached->size() <= kMaxImageBytes)
                bytes = cached->readAll();
        }
    }
    if (!bytes.isEmpty()) {
        QImage image = co_await QtConcurrent::run(decode, bytes);
        if (!self)
            co_return;
        if (!image.isNull()) {
            self->finish(url, image);
            co_return;
        }
        self->m_diskCache->remove(url);
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setTransferTimeout(kTransferTimeoutMs);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(self->m_manager().get(request),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    QNetworkReply *raw = reply.get();
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw](qint64 received, qint64 total) {
        if (received > kMaxImageBytes || total > kMaxImageBytes)
            raw->abort();
    });
    co_await qCoro(raw).waitForFinished();
    if (!self)
        co_return;
    if (raw->error() != QNetworkReply::NoError) {
        self->finish(url, {});
        co_return;
    }
    bytes = raw->readAll();
    QImage image = co_await QtConcurrent::run(decode, bytes);
    if (!self)
        co_return;
    if (!image.isNull() && self->m_diskCache) {
        QNetworkCacheMetaData metaData;
        metaData.setUrl(url);
        metaData.setSaveToDisk(true);
        metaData.setLastModified(QDateTime::currentDateTimeUtc());
        if (QIODevice *device = self->m_diskCache->prepare(metaData)) {
            device->write(bytes);
            self->m_diskCache->insert(device);
        }
    }
    self->finish(url, image);
}

void RemoteImageLoader::finish(const QUrl &url, const QImage &image)
{
    if (!image.isNull())
        m_memory.insert(url, new QImage(image), costOf(image));
    const QList<Waiter> waiters = m_waiting.take(url);
    for (const Waiter &waiter : waiters) {
        if (waiter.context)
            waiter.done(image);
    }
}
