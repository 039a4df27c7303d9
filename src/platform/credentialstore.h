#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>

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
    virtual bool waitForPendingWrites(std::chrono::milliseconds timeout) = 0;
    virtual bool isPersistent() const = 0;

    // The store of the running desktop: the Secret Service under the service name "Quillwright".
    static std::unique_ptr<CredentialStore> createDefault();

Q_SIGNALS:
    void persistenceChanged(bool persistent);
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
    bool isPersistent() const override { return m_persistent; }
    // Tests use a persistent memory store as a stand-in for a working keyring.
    void setPersistent(bool persistent) { m_persistent = persistent; }
    const QHash<QString, QString> &entries() const { return m_entries; }

private:
    QHash<QString, QString> m_entries;
    bool m_persistent = false;
};
