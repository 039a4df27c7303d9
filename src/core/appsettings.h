#pragma once

#include "providers/configs.h"

#include <QObject>
#include <QSettings>
#include <QStringList>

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

    // The one instance, created on first use with the desktop's keyring.
    static AppSettings &shared();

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
    const QString &shortcutText() const { return m_shortcutText; }
    void setShortcutText(const QString &text);
    bool hasCompletedOnboarding() const { return m_hasCompletedOnboarding; }
    void setHasCompletedOnboarding(bool completed);
    bool useGradientTheme() const { return m_useGradientTheme; }
    void setUseGradientTheme(bool use);
    const QStringList &customQuickActions() const { return m_customQuickActions; }
    void setCustomQuickActions(const QStringList &prompts);
    int hotKeyCode() const { return m_hotKeyCode; }
    void setHotKeyCode(int code);
    int hotKeyModifiers() const { return m_hotKeyModifiers; }
    void setHotKeyModifiers(int modifiers);

    // Removes the settings file and both keyring entries; the values in memory stay.
    void resetAllSettings();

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
    void shortcutTextChanged();
    void hasCompletedOnboardingChanged();
    void useGradientThemeChanged();
    void customQuickActionsChanged();
    void hotKeyCodeChanged();
    void hotKeyModifiersChanged();

private:
    std::optional<QString> readText(const QString &key) const;
    void storeKey(const QString &name, const QString &value);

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
    bool m_useGradientTheme = false;
    QStringList m_customQuickActions;
    int m_hotKeyCode = 0;
    int m_hotKeyModifiers = 0;
};
