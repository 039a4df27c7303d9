/*
 * Gives each test its own settings file in a temporary folder plus a memory keyring, and stands in
 * for application restarts. start() drops the old state, builds new settings through reopen() over
 * a fresh store holding the previous keyring's entries, then rebuilds the state over them. This
 * lets keys and file values carry over a restart. SetUp installs hooks that only record what the
 * views ask for, and tests read the records afterwards.
 */
#include "setupfixture.h"

#include <QAccessible>
#include <QApplication>

using namespace Qt::StringLiterals;

void SetupFixture::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    m_hooks.openUrl = [this](const QUrl &url) { m_openedUrls.append(url); };
    m_hooks.cleanupAllWindows = [this] { ++m_cleanupAllWindowsCalls; };
    m_hooks.transitionFromOnboardingToSettings = [this](AppState &state) { m_transitions.append(&state); };
    start();
}

void SetupFixture::TearDown()
{
    // The state is built over the settings, so it goes before them.
    m_state.reset();
    m_settings.reset();
}

QString SetupFixture::settingsPath() const
{
    return m_dir.path() + u"/Quillwright/Quillwright.conf"_s;
}

void SetupFixture::start(bool keyringReachable)
{
    // The old state is dropped before its settings are replaced, since it was built over them.
    m_state.reset();
    if (m_keyring)
        m_keyringEntries = m_keyring->entries();
    m_settings = reopen();
    // The cast holds because reopen() always gives the settings a MemoryCredentialStore.
    m_keyring = static_cast<MemoryCredentialStore *>(&m_settings->credentials());
    // The store from reopen() starts persistent; this sets whether the keyring counts as reachable
    // for this start.
    m_keyring->setPersistent(keyringReachable);
    m_keyringReachable = keyringReachable;
    m_state = std::make_unique<AppState>(*m_settings);
}

std::unique_ptr<AppSettings> SetupFixture::reopen() const
{
    auto store = std::make_unique<MemoryCredentialStore>();
    store->setPersistent(true);
    // Copies the current keyring's entries into the new store, so a key saved before a restart is
    // read back after it.
    const QHash<QString, QString> entries = m_keyring ? m_keyring->entries() : m_keyringEntries;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        store->write(it.key(), it.value());
    return std::make_unique<AppSettings>(settingsPath(), std::move(store));
}

QString SetupFixture::accessibleText(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}
