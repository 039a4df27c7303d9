#pragma once

#include "foundation/limits.h"

#include <QCache>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkDiskCache;

// Images that replies name by address (http and https only), loaded through a network manager and kept in
// a memory cache and a disk cache, so the same picture is fetched once. The application holds one for all
// its Markdown views (MarkdownServices).
class RemoteImageLoader final : public QObject
{
    Q_OBJECT
public:
    // Gives the network manager to load through; asked on the first load, so that a program that shows no
    // picture never sets up the network.
    using ManagerSource = QNetworkAccessManager &(*)();
    // `diskCacheDirectory` empty: no disk cache.
    RemoteImageLoader(ManagerSource manager, const QString &diskCacheDirectory, QObject *parent = nullptr);
    ~RemoteImageLoader() override;
    Q_DISABLE_COPY_MOVE(RemoteImageLoader)

    // The application's cache folder, $XDG_CACHE_HOME/Quillwright, and its disk cache of images in it.
    // A disk cache inside the application's folder makes every folder from there down its owner's only.
    static QString applicationCacheDirectory();
    static QString defaultDiskCacheDirectory();

    // The decoded image when it is in the memory cache at least `width` pixels wide, or whole (0: at any
    // width).
    std::optional<QImage> cachedImage(const QUrl &url, int width = 0) const;

    // Calls `done` on the main thread with the image, or a null image when it cannot be loaded. The image is
    // decoded on a worker at most `width` pixels wide (never wider than Limits::replyImageWidth) and at most
    // Limits::replyImagePixels in all, keeping its shape; a smaller image stays as it is. Requests for an
    // address already in flight share its one download. Nothing is called once `context` is gone.
    using Callback = std::function<void(const QImage &)>;
    void load(const QUrl &url, QObject *context, Callback done, int width = Limits::replyImageWidth);

    // `bytes` decoded as load() does, at most `width` pixels wide; null when they are no image or would
    // take more than Limits::imageDecodeMegabytes to decode. `reduced` tells whether the image
    // was made smaller than its own size.
    static QImage decode(const QByteArray &bytes, int width, bool *reduced = nullptr);

    void clearMemoryCache();

private:
    struct Waiter
    {
        QPointer<QObject> context;
        Callback done;
    };
    struct Decoded
    {
        QImage image;
        // Made smaller than the image's own size.
        bool reduced = false;
    };
    static QCoro::Task<> fetch(QPointer<RemoteImageLoader> self, QUrl url, int width);
    QFuture<Decoded> decodeOnWorker(const QByteArray &bytes, int width);
    void finish(const QUrl &url, const Decoded &decoded);

    ManagerSource m_manager;
    QNetworkDiskCache *m_diskCache = nullptr;
    QCache<QUrl, Decoded> m_memory;
    QHash<QUrl, QList<Waiter>> m_waiting;
    // The decodes run here, at most two at a time, so a reply of many large images neither fills the
    // memory with full-size decodes at once nor holds up the application's other work. Set when the
    // loader goes: decodes not yet begun then end at once, so quitting does not wait for them.
    std::shared_ptr<std::atomic_bool> m_stopping = std::make_shared<std::atomic_bool>(false);
    QThreadPool m_decoders;
};
