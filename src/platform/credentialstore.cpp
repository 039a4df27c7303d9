/*
 * Makes the keyring-backed store the default and implements the in-memory store as a plain hash
 * from names to values.
 */
#include "credentialstore.h"

#include "keychaincredentialstore.h"

using namespace Qt::StringLiterals;

CredentialStore::~CredentialStore() = default;

std::unique_ptr<CredentialStore> CredentialStore::createDefault()
{
    return std::make_unique<KeychainCredentialStore>(u"Quillwright"_s);
}

// The timeout is ignored; names absent from the map are left out of the result.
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
    // Inserting an existing name replaces its value.
    m_entries.insert(name, value);
}

void MemoryCredentialStore::remove(const QString &name)
{
    m_entries.remove(name);
}
