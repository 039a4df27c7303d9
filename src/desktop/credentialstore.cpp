/*
 * Keeps the write bookkeeping shared by the stores, plus a memory store; a failed write only
 * queues an error, which settleWrites later hands out and clears.
 */
#include "credentialstore.h"

#include "keychaincredentialstore.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

CredentialStore::~CredentialStore() = default;

QCoro::Task<CredentialStore::WriteOutcome> CredentialStore::settleWrites(std::chrono::milliseconds timeout)
{
    // The QPointer tells whether the store was destroyed while the coroutine was suspended.
    QPointer<CredentialStore> self(this);
    // Waits only while writes are pending, until the signal or the timeout, whichever comes first.
    if (hasPendingWrites())
        co_await qCoro(this, &CredentialStore::pendingWritesFinished, timeout);
    WriteOutcome outcome;
    // A destroyed store yields the default outcome.
    if (!self)
        co_return outcome;
    outcome.finished = !hasPendingWrites();
    // Emptying the list reports each failure once.
    outcome.errors = std::exchange(m_writeErrors, {});
    co_return outcome;
}

std::unique_ptr<CredentialStore> CredentialStore::createDefault()
{
    return std::make_unique<KeychainCredentialStore>(u"Quillwright"_s);
}

QHash<QString, QString> MemoryCredentialStore::readAll(const QStringList &names, std::chrono::milliseconds)
{
    QHash<QString, QString> found;
    for (const QString &name : names) {
        auto it = m_entries.constFind(name);
        if (it != m_entries.constEnd())
            found.insert(name, *it);
    }
    return found;
}

void MemoryCredentialStore::write(const QString &name, const QString &value)
{
    if (!m_failure.isEmpty()) {
        recordWriteError(m_failure);
        return;
    }
    m_entries.insert(name, value);
}

void MemoryCredentialStore::remove(const QString &name)
{
    if (!m_failure.isEmpty()) {
        recordWriteError(m_failure);
        return;
    }
    m_entries.remove(name);
}
