#pragma once

#include "core/appsettings.h"
#include "core/appstate.h"
#include "desktop/credentialstore.h"
#include "setup/setuphooks.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// Settings over a temporary file and a memory keyring, the state built from them, and setup hooks
// that record what the views ask of the window manager and the desktop.
class SetupFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QString settingsPath() const;
    // (Re)opens the settings and builds a new state over them, as a start of the application does.
    void start(bool keyringReachable = true);
    // A fresh read of the settings file and keyring, as the next start would see them.
    std::unique_ptr<AppSettings> reopen() const;

    // The control of `root` whose accessible name is `name`, as a screen reader finds it.
    template<typename T>
    static T *control(const QWidget &root, const QString &name)
    {
        const auto all = root.findChildren<T *>();
        for (T *candidate : all) {
            if (candidate->accessibleName() == name
                || (candidate->accessibleName().isEmpty() && accessibleText(candidate) == name))
                return candidate;
        }
        return nullptr;
    }
    static QString accessibleText(QWidget *widget);

    QTemporaryDir m_dir;
    MemoryCredentialStore *m_keyring = nullptr;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<AppState> m_state;
    QHash<QString, QString> m_keyringEntries;
    bool m_keyringReachable = true;

    // The hooks the views of a test are built with; they record into the three fields below.
    SetupHooks m_hooks;
    QList<QUrl> m_openedUrls;
    int m_cleanupAllWindowsCalls = 0;
    QList<AppState *> m_transitions;
};
