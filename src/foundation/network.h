#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

#include <atomic>

class QNetworkAccessManager;
class QNetworkReply;

// The one network manager of the process, created on first use on the main thread.
namespace Network {
QNetworkAccessManager &manager();

// Whether a finished reply failed in its connection (refused, closed mid-body, timed out, aborted,
// a broken protocol, a redirect that was refused) rather than carrying an HTTP status the server
// chose to answer with: an answer with a status, any status, is the server's answer.
bool isTransportFailure(const QNetworkReply &reply);

// A body as the pieces it arrived in. Appending never copies what came before: growing one array
// copied it again at each doubling, tens of milliseconds of the main thread near tens of megabytes.
// Join it on a worker where it may be large.
class BodyPieces
{
public:
    void append(QByteArray piece);
    void clear();
    qint64 size() const { return m_size; }
    // The whole body: no copy where it came in one piece.
    QByteArray joined() const;

private:
    QList<QByteArray> m_pieces;
    qint64 m_size = 0;
};

// Tells network reads on other threads that the application is quitting, so that none of them holds
// up the exit. Built on the main thread on first use; it fires when the application's event loop
// ends (Quit, SIGTERM) or when asked to.
class Shutdown final : public QObject
{
    Q_OBJECT
public:
    static Shutdown &instance();
    // True from the moment the application started to quit.
    static bool isRequested() { return s_requested.load(); }
    void request();

Q_SIGNALS:
    // Emitted once; receivers on other threads get it through their own event loop.
    void requested();

private:
    Shutdown();
    static inline std::atomic<bool> s_requested{false};
};

} // namespace Network
