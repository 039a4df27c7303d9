#pragma once

#include "providers/configs.h"
#include "setuphooks.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

class AppSettings;
class AppState;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

// The form in which the user picks the AI provider and enters what it needs. It edits copies of
// the settings read when it is built; "Save & Close" (normal variant, in the "Settings" window) or
// "Complete Setup" (API-setup variant, ending the onboarding) writes them and has the shared state
// rebuild both providers. Only the provider choice takes effect at once, without saving.
class SettingsView final : public QWidget
{
    Q_OBJECT
public:
    // Where a user gets a key, and the example address of a model server on the user's machine.
    static inline const QUrl geminiKeyPage = QUrl(QStringLiteral("https://aistudio.google.com/app/apikey"));
    static inline const QUrl openAIKeyPage = QUrl(QStringLiteral("https://platform.openai.com/api-keys"));
    static inline const QString exampleLocalBaseURL = QStringLiteral("http://localhost:11434/v1");
    // Stored when the model field is saved empty.
    static inline const QString defaultOpenAIModel = QStringLiteral("gpt-4o");

    // The form over the given settings, which must be those `appState` was built from; what it asks
    // of the windows and the desktop goes through `hooks`.
    SettingsView(AppState &appState, AppSettings &settings, bool showOnlyApiSetup, SetupHooks hooks = {},
                 QWidget *parent = nullptr);
    ~SettingsView() override;

    AppState &appState() const { return m_appState; }
    bool showOnlyApiSetup() const { return m_showOnlyApiSetup; }
    const QString &selectedProvider() const { return m_selectedProvider; }

    // The action of the form's button: writes every field but the provider, rebuilds both
    // providers and, once the settings file and the keyring have taken every value, closes the
    // window from the event loop. What could not be stored is shown in the form, which stays.
    void saveSettings();
    // The open window that hosts this form, or nullptr.
    QWidget *findSettingsWindow() const;

    // The example address of a local model server; a click copies it to the clipboard.
    class LinkText;

    static QString displayName(GeminiModel model);

    // The size that shows every field and note of either provider's section without scrolling.
    QSize sizeHint() const override;

protected:
    // Escape closes the window without saving; Return presses the focused button, elsewhere it
    // saves.
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildHeading(QLayout *layout);
    QWidget *buildGeminiSection();
    QWidget *buildOpenAISection();
    QLineEdit *textField(const QString &placeholder, const QString &text, bool masked);
    void selectProvider(const QString &provider);
    void providerChanged(const QString &provider);
    QCoro::Task<void> finishSave();
    QCoro::Task<void> reportStorage();
    void showSaveProblems(const QStringList &problems);
    void closeAfterSave();
    void updateKeyringNotice();
    void openURL(const QUrl &url);

    AppState &m_appState;
    AppSettings &m_settings;
    SetupHooks m_hooks;
    QString m_selectedProvider;
    bool m_showOnlyApiSetup;
    bool m_shownOnce = false;

    QToolButton *m_geminiChoice = nullptr;
    QToolButton *m_openAIChoice = nullptr;
    QStackedWidget *m_providerSections = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_geminiSection = nullptr;
    QWidget *m_openAISection = nullptr;
    QLabel *m_keyringNotice = nullptr;
    QLineEdit *m_geminiApiKey = nullptr;
    QComboBox *m_geminiModel = nullptr;
    QLineEdit *m_openAIApiKey = nullptr;
    QLineEdit *m_openAIBaseURL = nullptr;
    QLineEdit *m_openAIModelName = nullptr;
    QLineEdit *m_openAIOrganization = nullptr;
    QLineEdit *m_openAIProject = nullptr;
    QPushButton *m_saveButton = nullptr;
    QLabel *m_saveError = nullptr;
};

class SettingsView::LinkText final : public QWidget
{
public:
    // Its object name, by which it can be found (it has no meta-object of its own).
    static inline const QString objectNameText = QStringLiteral("settingsLinkText");

    explicit LinkText(QWidget *parent = nullptr);
    // Replaces the whole clipboard content with the example address as plain text.
    static void copyLocalURL();
};
