#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

// Where API keys live: the desktop's Secret Service keyring. When no keyring can be reached the
// store keeps what it is given in memory for this run only and says so (`isPersistent`), so the
// settings form can tell the user; a key is never written anywhere else.
class CredentialStore : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~CredentialStore() override;

    // Reads the named entries. May keep the event loop running for at most `timeout`, so it is
    // meant for start-up, before any window exists. Missing entries are absent from the result.
    virtual QHash<QString, QString> readAll(const QStringList &names, std::chrono::milliseconds timeout) = 0;
    // Stores (or replaces) an entry; the write completes asynchronously.
    virtual void write(const QString &name, const QString &value) = 0;
    virtual void remove(const QString &name) = 0;
    // Keeps the event loop running until every write and removal has completed, or `timeout`.
    // A nested loop: for the end of the run and for tests only.
    virtual bool waitForPendingWrites(std::chrono::milliseconds timeout) = 0;
    virtual bool hasPendingWrites() const = 0;
    virtual bool isPersistent() const = 0;

    // What became of the writes and removals asked for so far.
    struct WriteOutcome
    {
        // False when some were still unanswered at the time-out.
        bool finished = true;
        // The store's descriptions of those that failed.
        QStringList errors;
        bool succeeded() const { return finished && errors.isEmpty(); }
    };
    // Waits, with the event loop running, until the writes and removals asked for so far have
    // completed or `timeout` has passed, and reports (and forgets) the failures seen since the
    // last call.
    QCoro::Task<WriteOutcome> settleWrites(std::chrono::milliseconds timeout);

    // The store of the running desktop: the Secret Service under the service name "Quillwright".
    static std::unique_ptr<CredentialStore> createDefault();

Q_SIGNALS:
    void persistenceChanged(bool persistent);
    // The last pending write or removal has completed.
    void pendingWritesFinished();

protected:
    void recordWriteError(const QString &error) { m_writeErrors.append(error); }

private:
    QStringList m_writeErrors;
};

// A store that never persists; for runs without any keyring and for unit tests.
class MemoryCredentialStore final : public CredentialStore
{
    Q_OBJECT
public:
    using CredentialStore::CredentialStore;

    QHash<QString, QString> readAll(const QStringList &names, std::chrono::milliseconds timeout) override;
    void write(const QString &name, const QString &value) override;
    void remove(const QString &name) override;
    bool waitForPendingWrites(std::chrono::milliseconds) override { return true; }
    bool hasPendingWrites() const override { return false; }
    bool isPersistent() const override { return m_persistent; }
    // Tests use a persistent memory store as a stand-in for a working keyring.
    void setPersistent(bool persistent) { m_persistent = persistent; }
    // Tests: every later write and removal fails with `error` (none: they succeed again).
    void setFailure(const QString &error) { m_failure = error; }
    const QHash<QString, QString> &entries() const { return m_entries; }

private:
    QHash<QString, QString> m_entries;
    bool m_persistent = false;
    QString m_failure;
};
