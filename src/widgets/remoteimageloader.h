#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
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

    // The application's disk cache: under $XDG_CACHE_HOME/Quillwright.
    static QString defaultDiskCacheDirectory();

    // The decoded image when it is in the memory cache.
    std::optional<QImage> cachedImage(const QUrl &url) const;

    // Calls `done` on the main thread with the image, or a null image when it cannot be loaded. Requests for
    // an address already in flight share its one download. Nothing is called once `context` is gone.
    using Callback = std::function<void(const QImage &)>;
    void load(const QUrl &url, QObject *context, Callback done);

    void clearMemoryCache();

private:
    struct Waiter
    {
        QPointer<QObject> context;
        Callback done;
    };
    static QCoro::Task<> fetch(QPointer<RemoteImageLoader> self, QUrl url);
    void finish(const QUrl &url, const QImage &image);

    ManagerSource m_manager;
    QNetworkDiskCache *m_diskCache = nullptr;
    QCache<QUrl, QImage> m_memory;
    QHash<QUrl, QList<Waiter>> m_waiting;
};
