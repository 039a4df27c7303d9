/*
 * Loads the pictures that rendered replies point to. A request is answered from a memory cache of
 * decoded images, then from a disk cache of raw bytes, then by an http or https fetch, and every
 * decode runs on a small thread pool. Requests for the same URL are gathered in m_waiting, so only
 * the first one starts work; finish caches the result and calls each waiter whose context object
 * still exists. The fetch coroutine holds a QPointer to the loader and returns after each
 * suspension once the loader is gone.
 */
#include "remoteimageloader.h"

#include "foundation/fetch.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

#include <qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;

namespace {
// Decodes that run at once.
constexpr int decodeThreads = 2;

int costOf(const QImage &image)
{
    // The cost is in kilobytes, to match the memory cache's limit, and at least 1 so tiny images
    // still count: a 3000-byte image costs 2.
    return static_cast<int>(std::max<qsizetype>(1, image.sizeInBytes() / 1024));
}

// The size `natural` is shown at: at most `width` wide and Limits::replyImagePixels in all, its shape kept.
QSize boundedSize(const QSize &natural, int width)
{
    const double w = natural.width();
    const double h = natural.height();
    // Both bounds give a scale, and the smaller one wins. The width is clamped to at least 1, so a
    // zero width cannot make the scale zero.
    double scale = std::min(1.0, double(std::clamp(width, 1, Limits::replyImageWidth)) / w);
    // The square root is used because the scale applies to both sides, so the area shrinks by its
    // square.
    scale = std::min(scale, std::sqrt(double(Limits::replyImagePixels) / (w * h)));
    if (scale >= 1.0)
        return natural;
    // Flooring can round a very thin side to 0, so each side is kept at one pixel or more.
    return QSize(std::max(1, int(std::floor(w * scale))), std::max(1, int(std::floor(h * scale))));
}
} // namespace

QImage RemoteImageLoader::decode(const QByteArray &bytes, int width, bool *reduced)
{
    if (reduced)
        *reduced = false;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(Limits::imageDecodeMegabytes);
    reader.setAutoTransform(true);
    // Decoded straight at the size it is shown at where the format can (JPEG), else scaled on reading:
    // either way only that size is kept.
    QSize stored = reader.size();
    if (stored.isValid() && !stored.isEmpty()) {
        // Auto-transform applies the orientation stored in the file. A 90-degree turn swaps the
        // sides: stored 4000x3000 is shown as 3000x4000, so the bound is worked out on the shown
        // shape and transposed back, because setScaledSize uses the stored orientation.
        const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        const QSize shown = turned ? stored.transposed() : stored;
        const QSize bounded = boundedSize(shown, width);
        if (bounded != shown) {
            reader.setScaledSize(turned ? bounded.transposed() : bounded);
            if (reduced)
                *reduced = true;
        }
    }
    QImage image = reader.read();
    if (image.isNull())
        return image;
    // A format that did not tell its size before reading is bounded after it.
    const QSize bounded = boundedSize(image.size(), width);
    if (bounded != image.size()) {
        image = image.scaled(bounded, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (reduced)
            *reduced = true;
    }
    return image;
}

QFuture<RemoteImageLoader::Decoded> RemoteImageLoader::decodeOnWorker(const QByteArray &bytes, int width)
{
    // The lambda captures copies of the bytes and the flag, not `this`. Once the destructor sets
    // the flag, it skips decoding and returns a null image.
    return QtConcurrent::run(&m_decoders, [bytes, width, stopping = m_stopping] {
        Decoded decoded;
        if (!stopping->load())
            decoded.image = decode(bytes, width, &decoded.reduced);
        return decoded;
    });
}

RemoteImageLoader::RemoteImageLoader(ManagerSource manager, const QString &diskCacheDirectory, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{
    m_memory.setMaxCost(Limits::imageMemoryCacheKilobytes);
    m_decoders.setMaxThreadCount(decodeThreads);
    // With an empty directory there is no disk cache: m_diskCache stays null and fetch skips it.
    if (!diskCacheDirectory.isEmpty()) {
        // Pictures from replies are the user's own: the cache is readable by its owner only, and so is
        // the application's cache folder that holds it (also one made looser by an older version).
        QDir().mkpath(diskCacheDirectory);
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        const QString applicationFolder = applicationCacheDirectory();
        const QString directory = QDir::cleanPath(diskCacheDirectory);
        // Walks up from the cache directory, for example images then Quillwright, tightening each
        // level, and stops at the application folder.
        for (QString level = directory; level.startsWith(applicationFolder); level = QFileInfo(level).path()) {
            QFile::setPermissions(level, ownerOnly);
            if (level == applicationFolder)
                break;
        }
        // Also covers a directory outside the application folder, which the loop never visits.
        QFile::setPermissions(directory, ownerOnly);
        m_diskCache = new QNetworkDiskCache(this);
        m_diskCache->setCacheDirectory(diskCacheDirectory);
        m_diskCache->setMaximumCacheSize(Limits::imageDiskCacheBytes);
    }
}

RemoteImageLoader::~RemoteImageLoader()
{
    // The flag is set first so queued decodes return at once; waiting afterwards means no worker
    // outlives the loader.
    m_stopping->store(true);
    m_decoders.waitForDone();
}

QString RemoteImageLoader::applicationCacheDirectory()
{
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u"/Quillwright"_s);
}

QString RemoteImageLoader::defaultDiskCacheDirectory()
{
    return applicationCacheDirectory() + u"/images"_s;
}

std::optional<QImage> RemoteImageLoader::cachedImage(const QUrl &url, int width) const
{
    if (const Decoded *decoded = m_memory.object(url)) {
        // A reduced image only serves requests no wider than it, up to the width cap. One cached
        // 600 wide misses a request for 800. An unreduced image serves any width.
        if (!decoded->reduced || decoded->image.width() >= std::min(width, Limits::replyImageWidth))
            return decoded->image;
    }
    return std::nullopt;
}

void RemoteImageLoader::clearMemoryCache()
{
    m_memory.clear();
}

void RemoteImageLoader::load(const QUrl &url, QObject *context, Callback done, int width)
{
    if (const std::optional<QImage> cached = cachedImage(url, width)) {
        // Even a cache hit is answered queued, so `done` never runs inside load.
        QMetaObject::invokeMethod(
            context ? context : this, [done = std::move(done), copy = *cached] { done(copy); }, Qt::QueuedConnection);
        return;
    }
    // The waiter is added before the URL is checked, so finish also answers a rejected URL.
    const bool inFlight = m_waiting.contains(url);
    m_waiting[url].append(Waiter{QPointer<QObject>(context), std::move(done)});
    if (inFlight)
        return;
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http"_s && scheme != u"https"_s)) {
        // An invalid URL or a non-http(s) scheme finishes with a null image for every waiter.
        QMetaObject::invokeMethod(
            this, [this, url] { finish(url, {}); }, Qt::QueuedConnection);
        return;
    }
    fetch(QPointer<RemoteImageLoader>(this), url, width);
}

QCoro::Task<> RemoteImageLoader::fetch(QPointer<RemoteImageLoader> self, QUrl url, int width)
{
    // From the disk cache first.
    QByteArray bytes;
    if (self->m_diskCache) {
        if (std::unique_ptr<QIODevice> cached{self->m_diskCache->data(url)}) {
            if (cached->size() <= Limits::replyImageBytes)
                bytes = cached->readAll();
        }
    }
    if (!bytes.isEmpty()) {
        Decoded decoded = co_await self->decodeOnWorker(bytes, width);
        if (!self)
            co_return;
        if (!decoded.image.isNull()) {
            self->finish(url, decoded);
            co_return;
        }
        // Cached bytes that do not decode are dropped and fetched again.
        self->m_diskCache->remove(url);
    }

    QNetworkRequest request(url);
    // This skips the network manager's own cache; the disk cache was already checked above.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    Network::FetchBounds bounds;
    bounds.maxBytes = Limits::replyImageBytes;
    bounds.transferTimeout = Limits::replyImageTransferTimeout;
    bounds.redirects = Network::Redirects::noLessSafe;
    bounds.maxRedirects = Limits::replyImageRedirects;
    QCoro::Task<Network::FetchResult> fetching = Network::get(self->m_manager(), request, bounds);
    Network::FetchResult fetched = co_await std::move(fetching);
    if (!self)
        co_return;
    if (fetched.end != Network::FetchEnd::answered || fetched.error != QNetworkReply::NoError) {
        self->finish(url, {});
        co_return;
    }
    bytes = std::move(fetched.body);
    Decoded decoded = co_await self->decodeOnWorker(bytes, width);
    if (!self)
        co_return;
    // Only bytes that decoded are stored. The raw bytes are kept, not the scaled image, so a later
    // load can decode at another width.
    if (!decoded.image.isNull() && self->m_diskCache) {
        QNetworkCacheMetaData metaData;
        metaData.setUrl(url);
        metaData.setSaveToDisk(true);
        metaData.setLastModified(QDateTime::currentDateTimeUtc());
        if (QIODevice *device = self->m_diskCache->prepare(metaData)) {
            device->write(bytes);
            self->m_diskCache->insert(device);
        }
    }
    self->finish(url, decoded);
}

void RemoteImageLoader::finish(const QUrl &url, const Decoded &decoded)
{
    // Null results are not cached, so a failed URL is tried again on the next load.
    if (!decoded.image.isNull())
        m_memory.insert(url, new Decoded(decoded), costOf(decoded.image));
    // The entry is taken before the callbacks run, so a load made from a callback starts a new
    // request.
    const QList<Waiter> waiters = m_waiting.take(url);
    for (const Waiter &waiter : waiters) {
        // Waiters whose context object has been destroyed are skipped.
        if (waiter.context)
            waiter.done(decoded.image);
    }
}
