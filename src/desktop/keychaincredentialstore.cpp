/*
 * Stores credentials in the desktop keyring through QtKeychain jobs that are children of this
 * store. readAll waits for its jobs in a nested event loop; write and remove pass their jobs to
 * track, which keeps them in m_pending and emits pendingWritesFinished when the last one ends. Any
 * job error except a missing entry, or a read timeout, makes the store non-persistent for the rest
 * of the run, after which reads return nothing and writes are dropped.
 */
#include "keychaincredentialstore.h"

#include "foundation/log.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

using namespace Qt::StringLiterals;

KeychainCredentialStore::KeychainCredentialStore(QString service, QObject *parent)
    : CredentialStore(parent)
    , m_service(std::move(service))
{}

KeychainCredentialStore::~KeychainCredentialStore()
{
    // Jobs delete themselves when they finish; forget those still running so their
    // completion handlers (bound to this object) are simply dropped.
    for (QKeychain::Job *job : std::as_const(m_pending))
        job->disconnect(this);
}

void KeychainCredentialStore::markUnavailable(const QString &reason)
{
    // Only the first failure warns and emits persistenceChanged; later ones return here.
    if (!m_persistent)
        return;
    m_persistent = false;
    Log::print(u"Warning: No keyring is reachable (%1); API keys are kept for this session only."_s.arg(reason));
    Q_EMIT persistenceChanged(false);
}

QHash<QString, QString> KeychainCredentialStore::readAll(const QStringList &names, std::chrono::milliseconds timeout)
{
    QHash<QString, QString> found;
    if (!m_persistent || names.isEmpty())
        return found;

    int outstanding = int(names.size());
    QEventLoop loop;
    for (const QString &name : names) {
        auto *job = new QKeychain::ReadPasswordJob(m_service, this);
        job->setKey(name);
        job->setInsecureFallback(false);
        // The handler captures locals by reference, but its context is the loop, so a job
        // answering after readAll has returned finds no handler.
        connect(job, &QKeychain::Job::finished, &loop, [&, job, name] {
            if (job->error() == QKeychain::NoError)
                found.insert(name, job->textData());
            else if (job->error() != QKeychain::EntryNotFound)
                markUnavailable(job->errorString());
            // Each answer, found or not, counts down; with three names, the loop quits after the
            // third answer.
            if (--outstanding == 0)
                loop.quit();
        });
        job->start();
    }
    // The timer is bound to the loop, so it lapses if every job answers first.
    QTimer::singleShot(timeout, &loop, [&] {
        markUnavailable(u"no answer in time"_s);
        loop.quit();
    });
    // A nested loop is acceptable here: this runs once at start-up before any window or timer
    // of ours exists, so nothing can re-enter.
    if (outstanding > 0)
        loop.exec();
    return found;
}

void KeychainCredentialStore::track(QKeychain::Job *job)
{
    m_pending.insert(job);
    connect(job, &QKeychain::Job::finished, this, [this, job] {
        m_pending.remove(job);
        const auto error = job->error();
        // A missing entry is no failure, so removing an absent key succeeds.
        if (error != QKeychain::NoError && error != QKeychain::EntryNotFound) {
            recordWriteError(job->errorString());
            markUnavailable(job->errorString());
        }
        if (m_pending.isEmpty())
            Q_EMIT pendingWritesFinished();
    });
    job->start();
}

void KeychainCredentialStore::write(const QString &name, const QString &value)
{
    if (!m_persistent)
        return;
    auto *job = new QKeychain::WritePasswordJob(m_service, this);
    job->setKey(name);
    job->setInsecureFallback(false);
    job->setTextData(value);
    track(job);
}

void KeychainCredentialStore::remove(const QString &name)
{
    if (!m_persistent)
        return;
    auto *job = new QKeychain::DeletePasswordJob(m_service, this);
    job->setKey(name);
    job->setInsecureFallback(false);
    track(job);
}

bool KeychainCredentialStore::waitForPendingWrites(std::chrono::milliseconds timeout)
{
    if (m_pending.isEmpty())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Queued, the check runs only after the job's direct handlers, including track's, have updated
    // m_pending.
    for (QKeychain::Job *job : std::as_const(m_pending))
        connect(
            job, &QKeychain::Job::finished, &loop,
            [this, &loop] {
                if (m_pending.isEmpty())
                    loop.quit();
            },
            Qt::QueuedConnection);
    timer.start(timeout);
    loop.exec();
    return m_pending.isEmpty();
}
