#pragma once

#include "credentialstore.h"

#include <QSet>

namespace QKeychain {
class Job;
}

// Secret Service backend through QtKeychain. Entries carry the service "Quillwright" and the
// entry's name as key. Never falls back to storing secrets in a plain file.
class KeychainCredentialStore final : public CredentialStore
{
    Q_OBJECT
public:
    explicit KeychainCredentialStore(QString service, QObject *parent = nullptr);
    ~KeychainCredentialStore() override;

    QHash<QString, QString> readAll(const QStringList &names, std::chrono::milliseconds timeout) override;
    void write(const QString &name, const QString &value) override;
    void remove(const QString &name) override;
    bool waitForPendingWrites(std::chrono::milliseconds timeout) override;
    bool hasPendingWrites() const override { return !m_pending.isEmpty(); }
    bool isPersistent() const override { return m_persistent; }

private:
    void track(QKeychain::Job *job);
    void markUnavailable(const QString &reason);

    QString m_service;
    bool m_persistent = true;
    QSet<QKeychain::Job *> m_pending;
};
