#pragma once

#include "foundation/limits.h"
#include "providers/configs.h"

#include <QObject>
#include <QSet>
#include <QSettings>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class CredentialStore;

// The persisted settings. Every value is read once at creation; the provider settings, the
// current provider, the onboarding flag and the custom prompts are written at the moment they are
// set. API keys go to the credential store, never to the settings file.
class AppSettings final : public QObject
{
    Q_OBJECT
public:
    // Entry names of the two keys in the credential store (and, in older installations, the
    // settings keys under which they were kept in the clear).
    static inline const QString geminiKeyName = QStringLiteral("gemini_api_key");
    static inline const QString openAIKeyName = QStringLiteral("openai_api_key");
    static inline const QString defaultOpenAIBaseURL = QStringLiteral("https://api.openai.com/v1");

    // The settings file: $XDG_CONFIG_HOME/Quillwright/Quillwright.conf.
    static QString defaultFilePath();

    AppSettings(const QString &filePath, std::unique_ptr<CredentialStore> credentials, QObject *parent = nullptr);
    ~AppSettings() override;

    // The settings of the user's settings file, with the desktop's keyring.
    static std::unique_ptr<AppSettings> createDefault();

    QSettings &defaults() { return m_defaults; }
    CredentialStore &credentials() { return *m_credentials; }
    // False when the keys are kept for this session only (no keyring reachable).
    bool keysArePersistent() const;

    const QString &geminiApiKey() const { return m_geminiApiKey; }
    void setGeminiApiKey(const QString &key);
    GeminiModel geminiModel() const { return m_geminiModel; }
    void setGeminiModel(GeminiModel model);
    const QString &openAIApiKey() const { return m_openAIApiKey; }
    void setOpenAIApiKey(const QString &key);
    const QString &openAIBaseURL() const { return m_openAIBaseURL; }
    void setOpenAIBaseURL(const QString &url);
    const QString &openAIModel() const { return m_openAIModel; }
    void setOpenAIModel(const QString &model);
    const std::optional<QString> &openAIOrganization() const { return m_openAIOrganization; }
    void setOpenAIOrganization(const std::optional<QString> &organization);
    const std::optional<QString> &openAIProject() const { return m_openAIProject; }
    void setOpenAIProject(const std::optional<QString> &project);
    const QString &currentProvider() const { return m_currentProvider; }
    void setCurrentProvider(const QString &provider);
    // Read at creation; the onboarding writes its entry (writeShortcutEntry) for the next start.
    const QString &shortcutText() const { return m_shortcutText; }
    // Stores the "shortcut" entry without changing shortcutText(), which is read at the next start.
    void writeShortcutEntry(const QString &text);
    bool hasCompletedOnboarding() const { return m_hasCompletedOnboarding; }
    void setHasCompletedOnboarding(bool completed);
    // Whether the settings file holds a non-empty "stability_api_key" (only ever tested for presence).
    bool hasStabilityApiKey() const { return m_hasStabilityApiKey; }
    // The custom prompts the panel shows: at most Limits::maxCustomPrompts, each at most
    // Limits::customPromptCharacters long. Stored prompts past those bounds are left out of this list
    // but kept: at creation they are moved to a file of their own beside the settings file
    // (custom-prompts-left-out-<time>.json, a JSON array), so later writes of the settings stay small;
    // when that file cannot be written, every write of the list stores them after it, as they were.
    const QStringList &customQuickActions() const { return m_customQuickActions; }
    void setCustomQuickActions(const QStringList &prompts);
    // How many stored prompts are left out, and a sentence for the user that says so and why; empty
    // when none is.
    qsizetype customQuickActionsLeftOut() const { return m_customQuickActionsLeftOutCount; }
    // Where the left-out prompts were moved ("" when they stay in the settings file).
    const QString &customQuickActionsLeftOutFile() const { return m_customQuickActionsLeftOutFile; }
    QString customQuickActionsNotice() const;

    // Removes the settings file and both keyring entries; the values in memory stay.
    void resetAllSettings();

    // Waits, with the event loop running, until the keyring has answered every write and removal
    // asked for so far (at most `timeout`), and returns what could not be stored, as sentences for
    // the user: entries the settings file did not take, and keyring writes that failed or got no
    // answer. Empty when everything is stored.
    QCoro::Task<QStringList> waitUntilStored(std::chrono::milliseconds timeout = Limits::keyringWriteTimeout);

Q_SIGNALS:
    // One signal per field, emitted on every set, also of an equal value.
    void geminiApiKeyChanged();
    void geminiModelChanged();
    void openAIApiKeyChanged();
    void openAIBaseURLChanged();
    void openAIModelChanged();
    void openAIOrganizationChanged();
    void openAIProjectChanged();
    void currentProviderChanged();
    void hasCompletedOnboardingChanged();
    void customQuickActionsChanged();

private:
    std::optional<QString> readText(const QString &key) const;
    void storeKey(const QString &name, const QString &value);
    // Writes (or, for an invalid value, removes) one entry of the settings file at once, and
    // remembers the entry when the file did not take it.
    void storeValue(const QString &key, const QVariant &value);
    bool fileIsWritable() const;
    // Keeps in customQuickActions() what fits the bounds and adds the rest to the left-out prompts.
    void takeCustomQuickActions(const QStringList &prompts);
    // Writes the left-out prompts to a new file beside the settings file; its path, or "" on failure.
    QString keepLeftOutPrompts() const;

    QSettings m_defaults;
    std::unique_ptr<CredentialStore> m_credentials;
    QString m_geminiApiKey;
    GeminiModel m_geminiModel = GeminiModel::twoflash;
    QString m_openAIApiKey;
    QString m_openAIBaseURL;
    QString m_openAIModel;
    std::optional<QString> m_openAIOrganization;
    std::optional<QString> m_openAIProject;
    QString m_currentProvider;
    QString m_shortcutText;
    bool m_hasCompletedOnboarding = false;
    bool m_hasStabilityApiKey = false;
    QStringList m_customQuickActions;
    // Left-out prompts still to be written to the settings file (none once moved to their own file).
    QStringList m_customQuickActionsLeftOut;
    qsizetype m_customQuickActionsLeftOutCount = 0;
    QString m_customQuickActionsLeftOutFile;
    // Entries written since the settings file last took a write.
    QSet<QString> m_unstoredKeys;
    // Set when a reset could not delete the settings file.
    bool m_resetFailed = false;
};
