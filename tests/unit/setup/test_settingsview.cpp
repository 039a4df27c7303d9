/*
 * Tests the settings form in its two variants. The normal one has a provider picker and Save &
 * Close. The API-setup one (onlyApiSetup true) shows only the stored provider's section and a
 * Complete Setup button. A save writes the file and the memory keyring and rebuilds both providers
 * in the state; the window then closes from the event loop, which is why tests call settle()
 * before checking it. start() and reopen() stand in for a restart to check what was persisted.
 * Further tests cover save failures, key masking, the clipboard link, window size and keyboard
 * handling.
 */
#include "core/floatingwindow.h"
#include "providers/geminiprovider.h"
#include "providers/openaiprovider.h"
#include "setup/settingsview.h"
#include "setupfixture.h"
#include "testsupport.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A distinctive key, so its presence in logs or in the settings file can be searched for.
const QString testKey = u"sk-test-4b1d-SETUP-DO-NOT-LEAK"_s;

class SettingsViewTest : public SetupFixture
{
protected:
    // A missing field is reported as a test failure, and the result is then null.
    QLineEdit *field(const SettingsView &form, const QString &placeholder)
    {
        QLineEdit *found = control<QLineEdit>(form, placeholder);
        EXPECT_NE(found, nullptr) << placeholder.toStdString();
        return found;
    }
    void fill(const SettingsView &form, const QString &placeholder, const QString &text)
    {
        if (QLineEdit *edit = field(form, placeholder))
            edit->setText(text);
    }
    // ASSERT_NE in a void helper returns only from the helper; the calling test goes on.
    void press(const QWidget &root, const QString &name)
    {
        QAbstractButton *button = control<QAbstractButton>(root, name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
    }
    // Sections are found by title; isVisibleTo works whether or not the form itself is shown.
    static bool shows(const SettingsView &form, const QString &sectionTitle)
    {
        QWidget *section = control<QWidget>(form, sectionTitle);
        return section && section->isVisibleTo(&form);
    }
    // Lets the close queued after a save run.
    static void settle() { drainEvents(); }
};

// Empty fields save as defaults: the base URL gets the default address, the model "gpt-4o", and
// organization and project are left unset. Picker index 2 stores GeminiModel::twoflashnew, whose
// config model is "gemini-2.0-flash".
TEST_F(SettingsViewTest, SaveStoresDefaultsForEmptyFieldsAndRebuildsProviders)
{
    // Non-default values come first, so the test sees the form overwrite them.
    m_settings->setOpenAIBaseURL(u"http://127.0.0.1:8080/v1"_s);
    m_settings->setOpenAIModel(u"llama3"_s);
    m_settings->setOpenAIOrganization(u"org-1"_s);
    m_settings->setOpenAIProject(u"proj-1"_s);
    m_state->setProvider(u"openai"_s);
    // The provider pointers are kept to show that the save builds new ones.
    const auto oldGemini = m_state->geminiProvider();
    const auto oldOpenAI = m_state->openAIProvider();
    {
        SettingsView form(*m_state, *m_settings, false, m_hooks);
        EXPECT_EQ(field(form, u"Organization ID (Optional, OpenAI)"_s)->text(), u"org-1"_s);
        fill(form, u"API Key (Optional for Local)"_s, testKey);
        fill(form, u"Base URL (e.g., OpenAI or Local)"_s, {});
        fill(form, u"Model Name (e.g., gpt-4o, llama3)"_s, {});
        fill(form, u"Organization ID (Optional, OpenAI)"_s, {});
        fill(form, u"Project ID (Optional, OpenAI)"_s, {});
        fill(form, u"API Key"_s, u"gemini-key"_s);
        // Index 2 is the third name in the picker's list, "Gemini 2.0 Flash", as the next form
        // shows.
        control<QComboBox>(form, u"Model"_s)->setCurrentIndex(2);
        press(form, u"Save & Close"_s);
    }

    EXPECT_EQ(m_settings->openAIBaseURL(), AppSettings::defaultOpenAIBaseURL);
    EXPECT_EQ(m_settings->openAIModel(), u"gpt-4o"_s);
    EXPECT_EQ(m_settings->openAIOrganization(), std::nullopt);
    EXPECT_EQ(m_settings->openAIProject(), std::nullopt);
    EXPECT_EQ(m_settings->geminiModel(), GeminiModel::twoflashnew);
    EXPECT_EQ(m_keyring->entries().value(AppSettings::openAIKeyName), testKey);
    EXPECT_EQ(m_keyring->entries().value(AppSettings::geminiKeyName), u"gemini-key"_s);

    // Both providers are new objects over the saved values, and the active one follows the choice.
    EXPECT_NE(m_state->geminiProvider(), oldGemini);
    EXPECT_NE(m_state->openAIProvider(), oldOpenAI);
    EXPECT_EQ(m_state->openAIProvider()->config(),
              (OpenAIConfig{testKey, AppSettings::defaultOpenAIBaseURL, std::nullopt, std::nullopt, u"gpt-4o"_s}));
    EXPECT_EQ(m_state->geminiProvider()->config(), (GeminiConfig{u"gemini-key"_s, u"gemini-2.0-flash"_s}));
    EXPECT_EQ(m_state->activeProvider(), m_state->openAIProvider());

    // The next start reads the same, and the next form shows it.
    start();
    EXPECT_EQ(m_settings->openAIOrganization(), std::nullopt);
    // An empty project removes the entry from the file instead of storing an empty text.
    EXPECT_FALSE(m_settings->defaults().contains(u"openai_project"_s));
    SettingsView next(*m_state, *m_settings, false, m_hooks);
    EXPECT_EQ(field(next, u"Base URL (e.g., OpenAI or Local)"_s)->text(), AppSettings::defaultOpenAIBaseURL);
    EXPECT_EQ(field(next, u"Model Name (e.g., gpt-4o, llama3)"_s)->text(), u"gpt-4o"_s);
    EXPECT_EQ(field(next, u"Organization ID (Optional, OpenAI)"_s)->text(), QString());
    EXPECT_EQ(field(next, u"Project ID (Optional, OpenAI)"_s)->text(), QString());
    EXPECT_EQ(field(next, u"API Key (Optional for Local)"_s)->text(), testKey);
    EXPECT_EQ(control<QComboBox>(next, u"Model"_s)->currentText(), u"Gemini 2.0 Flash"_s);
}

// Whitespace-only entries are not treated as empty: no defaults replace them, and the organization
// is stored as " " instead of unset.
TEST_F(SettingsViewTest, TextsAreStoredAsEnteredWithoutTrimming)
{
    m_state->setProvider(u"openai"_s);
    {
        SettingsView form(*m_state, *m_settings, false, m_hooks);
        fill(form, u"API Key (Optional for Local)"_s, u"  "_s);
        fill(form, u"Base URL (e.g., OpenAI or Local)"_s, u" "_s);
        fill(form, u"Model Name (e.g., gpt-4o, llama3)"_s, u"\t"_s);
        fill(form, u"Organization ID (Optional, OpenAI)"_s, u" "_s);
        // Saves directly, without the button.
        form.saveSettings();
    }
    start();
    EXPECT_EQ(m_settings->openAIApiKey(), u"  "_s);
    EXPECT_EQ(m_settings->openAIBaseURL(), u" "_s);
    EXPECT_EQ(m_settings->openAIModel(), u"\t"_s);
    EXPECT_EQ(m_settings->openAIOrganization(), std::optional<QString>(u" "_s));
}

// Choosing a segment switches the active provider and persists the choice at once. Field edits and
// keys wait for Save.
TEST_F(SettingsViewTest, PickerSwitchesTheActiveProviderWithoutSaving)
{
    m_settings->setOpenAIModel(u"stored-model"_s);
    {
        SettingsView form(*m_state, *m_settings, false, m_hooks);
        EXPECT_TRUE(shows(form, u"Gemini AI Settings"_s));
        EXPECT_FALSE(shows(form, u"OpenAI / Local LLM Settings"_s));
        fill(form, u"Model Name (e.g., gpt-4o, llama3)"_s, u"edited-but-not-saved"_s);

        press(form, u"OpenAI / Local LLM"_s);
        EXPECT_EQ(m_state->currentProvider(), u"openai"_s);
        EXPECT_EQ(m_state->activeProvider(), m_state->openAIProvider());
        EXPECT_TRUE(shows(form, u"OpenAI / Local LLM Settings"_s));
        EXPECT_FALSE(shows(form, u"Gemini AI Settings"_s));
        // Closed without saving.
    }
    // Nothing was saved, so the keyring stays empty.
    EXPECT_TRUE(m_keyring->entries().isEmpty());
    start();
    EXPECT_EQ(m_settings->currentProvider(), u"openai"_s);
    EXPECT_EQ(m_state->activeProvider(), m_state->openAIProvider());
    // The unsaved model edit is lost, and the stored one remains.
    EXPECT_EQ(m_settings->openAIModel(), u"stored-model"_s);

    // Pressing the chosen segment again is no change.
    SettingsView form(*m_state, *m_settings, false, m_hooks);
    press(form, u"OpenAI / Local LLM"_s);
    EXPECT_EQ(m_state->currentProvider(), u"openai"_s);
    press(form, u"Gemini AI"_s);
    EXPECT_EQ(m_state->activeProvider(), m_state->geminiProvider());
    // Switching back persists at once too, as a fresh read shows.
    EXPECT_EQ(reopen()->currentProvider(), u"gemini"_s);
}

// For each stored provider, this variant hides the picker and Save & Close; the unknown "other"
// shows the OpenAI section. Complete Setup marks onboarding done both in memory and in the file,
// and calls cleanupAllWindows once from the event loop. The provider stays as stored.
TEST_F(SettingsViewTest, ApiSetupVariantShowsTheStoredProviderOnlyAndCompletesOnboarding)
{
    struct Case
    {
        QString storedProvider;
        QString shownSection;
        QString hiddenSection;
    };
    const QList<Case> cases{{u"gemini"_s, u"Gemini AI Settings"_s, u"OpenAI / Local LLM Settings"_s},
                            {u"openai"_s, u"OpenAI / Local LLM Settings"_s, u"Gemini AI Settings"_s},
                            {u"other"_s, u"OpenAI / Local LLM Settings"_s, u"Gemini AI Settings"_s}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.storedProvider.toStdString());
        m_state->setProvider(c.storedProvider);
        // Reset for each case, since the previous case completed onboarding and counted a cleanup.
        m_settings->setHasCompletedOnboarding(false);
        m_cleanupAllWindowsCalls = 0;
        LogCapture log;
        SettingsView form(*m_state, *m_settings, true, m_hooks);
        EXPECT_NE(control<QLabel>(form, u"Configure Your AI Provider"_s), nullptr);
        EXPECT_EQ(control<QAbstractButton>(form, u"Gemini AI"_s), nullptr);
        EXPECT_EQ(control<QAbstractButton>(form, u"OpenAI / Local LLM"_s), nullptr);
        EXPECT_EQ(control<QAbstractButton>(form, u"Save & Close"_s), nullptr);
        EXPECT_TRUE(shows(form, c.shownSection));
        EXPECT_FALSE(shows(form, c.hiddenSection));

        press(form, u"Complete Setup"_s);
        EXPECT_EQ(m_cleanupAllWindowsCalls, 0) << "the windows close from the event loop, after the save";
        settle();
        EXPECT_TRUE(m_settings->hasCompletedOnboarding());
        EXPECT_TRUE(reopen()->hasCompletedOnboarding());
        EXPECT_EQ(m_cleanupAllWindowsCalls, 1);
        EXPECT_TRUE(log.contains(u"Onboarding setup complete. Closing setup windows."_s));
        EXPECT_EQ(m_state->currentProvider(), c.storedProvider);
    }
}

// A form with no host window logs that it found none to close. With two hosts, only the form's own
// host, titled "Settings", closes; the one hosting an API-setup form stays open.
TEST_F(SettingsViewTest, NormalVariantClosesTheWindowThatHostsItOrSaysItFoundNone)
{
    {
        LogCapture log;
        SettingsView hidden(*m_state, *m_settings, false, m_hooks);
        hidden.saveSettings();
        settle();
        EXPECT_EQ(log.lines(),
                  (QStringList{u"Settings saved. Closing settings window."_s,
                               u"Could not find specific settings window to close."_s}));
    }

    // Two settings windows over the same state: saving one closes that one only.
    QWidget other;
    SettingsView otherForm(*m_state, *m_settings, true, m_hooks, &other);
    other.show();
    QWidget host;
    host.setWindowTitle(u"Settings"_s);
    auto *form = new SettingsView(*m_state, *m_settings, false, m_hooks, &host);
    host.show();
    LogCapture log;
    press(*form, u"Save & Close"_s);
    // The close is queued, so the host is still shown until the events run.
    EXPECT_TRUE(host.isVisible());
    settle();
    EXPECT_FALSE(host.isVisible());
    EXPECT_TRUE(other.isVisible());
    EXPECT_EQ(log.lines(), QStringList{u"Settings saved. Closing settings window."_s});
    // The normal variant never asks for all windows to close.
    EXPECT_EQ(m_cleanupAllWindowsCalls, 0);
}

// A keyring that refuses the key, or a settings file that cannot be written: the window says so
// and stays open with what was entered; once the cause is gone, the same Save closes it.
TEST_F(SettingsViewTest, SaveFailuresAreShownAndTheWindowStaysWithItsValues)
{
    // Each fault is tried with both buttons, four runs in all, each over a fresh start().
    enum class Fault { keyring, settingsFile };
    for (const Fault fault : {Fault::keyring, Fault::settingsFile}) {
        for (const bool apiSetup : {false, true}) {
            SCOPED_TRACE(std::string(fault == Fault::keyring ? "keyring" : "settings file")
                         + (apiSetup ? " / Complete Setup" : " / Save & Close"));
            start();
            m_cleanupAllWindowsCalls = 0;
            const QString folder = QFileInfo(settingsPath()).path();
            if (fault == Fault::keyring) {
                // From here on, keyring writes fail with this message, which the error label
                // repeats.
                m_keyring->setFailure(u"The name org.freedesktop.secrets was not provided"_s);
            } else {
                // A plain file where the folder of the settings file belongs: unwritable even by root.
                ASSERT_TRUE(QDir(folder).removeRecursively());
                QFile blocker(folder);
                ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            }
            QWidget host;
            auto *form = new SettingsView(*m_state, *m_settings, apiSetup, m_hooks, &host);
            host.show();
            // The provider is set after the form is built; the Gemini "API Key" field is the one
            // filled.
            m_state->setProvider(u"gemini"_s);
            fill(*form, u"API Key"_s, testKey);
            LogCapture log;
            press(*form, apiSetup ? u"Complete Setup"_s : u"Save & Close"_s);
            const QString expected = fault == Fault::keyring
                ? u"Error: The keyring did not store the change: The name org.freedesktop.secrets was not provided"_s
                : u"Error: The settings could not be written to %1."_s.arg(settingsPath());
            QLabel *error = nullptr;
            // The label is awaited because the failure can surface after the click returns. Its
            // text must match exactly; in the file case, %1 is the settings path. On failure, the
            // log lines are printed.
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return (error = control<QLabel>(*form, expected)) && error->isVisible(); }, 5000))
                << log.lines().join(u" | "_s).toStdString();
            settle();
            EXPECT_TRUE(host.isVisible()) << "the window stays open";
            EXPECT_EQ(m_cleanupAllWindowsCalls, 0);
            EXPECT_EQ(field(*form, u"API Key"_s)->text(), testKey) << "with the values entered";
            EXPECT_FALSE(m_settings->hasCompletedOnboarding());
            // Neither the failure nor its log contains the key.
            EXPECT_FALSE(log.lines().join(u'\n').contains(testKey));

            // The cause gone, the same button saves and closes.
            if (fault == Fault::keyring)
                m_keyring->setFailure({});
            else
                ASSERT_TRUE(QFile::remove(folder));
            press(*form, apiSetup ? u"Complete Setup"_s : u"Save & Close"_s);
            // Success shows as one cleanup call for Complete Setup, or as the host hiding for Save
            // & Close.
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return apiSetup ? m_cleanupAllWindowsCalls == 1 : !host.isVisible(); }, 5000));
            // The label found during the failure is hidden once the save succeeds.
            EXPECT_FALSE(error->isVisible());
            EXPECT_EQ(reopen()->geminiApiKey(), testKey);
            EXPECT_EQ(reopen()->hasCompletedOnboarding(), apiSetup);
            // Clears the flag the API-setup run set, so the next run's not-completed check holds.
            m_settings->setHasCompletedOnboarding(false);
        }
    }
}

// Both key pages go through the openUrl hook and are recorded in order; no browser is started.
TEST_F(SettingsViewTest, KeyPagesOpenInTheBrowser)
{
    SettingsView gemini(*m_state, *m_settings, false, m_hooks);
    press(gemini, u"Get API Key"_s);
    m_state->setProvider(u"openai"_s);
    SettingsView openAI(*m_state, *m_settings, false, m_hooks);
    press(openAI, u"Get OpenAI Key"_s);
    EXPECT_EQ(m_openedUrls,
              (QList<QUrl>{QUrl(u"https://aistudio.google.com/app/apikey"_s),
                           QUrl(u"https://platform.openai.com/api-keys"_s)}));
}

// The clipboard first holds text, HTML and PNG data. After the copy link, only text/plain remains,
// holding the example local address.
TEST_F(SettingsViewTest, ExampleAddressReplacesTheWholeClipboard)
{
    auto *before = new QMimeData;
    before->setText(u"old"_s);
    before->setHtml(u"<b>old</b>"_s);
    before->setData(u"image/png"_s, QByteArray("\x89PNG", 4));
    QGuiApplication::clipboard()->setMimeData(before);

    m_state->setProvider(u"openai"_s);
    SettingsView form(*m_state, *m_settings, false, m_hooks);
    // The link widget is found by its object name, and the label inside it carries the link.
    auto *link = form.findChild<QWidget *>(SettingsView::LinkText::objectNameText);
    ASSERT_NE(link, nullptr);
    auto *label = link->findChild<QLabel *>();
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().contains(u"http://localhost:11434/v1"_s));
    // Emitting the label's signal stands in for clicking its "copy" link.
    Q_EMIT label->linkActivated(u"copy"_s);

    const QMimeData *after = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->formats(), QStringList{u"text/plain"_s});
    EXPECT_EQ(after->text(), u"http://localhost:11434/v1"_s);
    // It does not fill in the base address.
    EXPECT_EQ(field(form, u"Base URL (e.g., OpenAI or Local)"_s)->text(), AppSettings::defaultOpenAIBaseURL);
}

// The key field is in password mode. After a save, the key appears in neither the log nor the
// settings file; it lives only in the keyring.
TEST_F(SettingsViewTest, KeyFieldsAreMaskedAndKeysNeverPrinted)
{
    LogCapture log;
    m_state->setProvider(u"openai"_s);
    SettingsView form(*m_state, *m_settings, false, m_hooks);
    QLineEdit *key = field(form, u"API Key (Optional for Local)"_s);
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    key->setText(testKey);
    form.saveSettings();
    settle();
    EXPECT_FALSE(log.lines().join(u'\n').contains(testKey));
    QFile file(settingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(testKey.toUtf8()));
}

// The session-only notice follows the keyring while the form is open, and a form built while no
// keyring is reachable shows it from the start.
TEST_F(SettingsViewTest, SaysKeysAreKeptForTheSessionOnlyWhenNoKeyringIsReachable)
{
    const QString notice = u"No keyring is reachable"_s;
    auto noticeShown = [&](const SettingsView &form) {
        for (QLabel *label : form.findChildren<QLabel *>()) {
            if (label->text().contains(notice))
                return label->isVisibleTo(&form);
        }
        return false;
    };
    SettingsView reachable(*m_state, *m_settings, false, m_hooks);
    EXPECT_FALSE(noticeShown(reachable));
    // The keyring goes away while the form is open.
    m_keyring->setPersistent(false);
    Q_EMIT m_keyring->persistenceChanged(false);
    EXPECT_TRUE(noticeShown(reachable));

    start(false);
    SettingsView unreachable(*m_state, *m_settings, true, m_hooks);
    EXPECT_TRUE(noticeShown(unreachable));
}

// The picker offers all four models by display name, in this order, with the stored model
// selected.
TEST_F(SettingsViewTest, GeminiModelPickerOffersEveryModelByDisplayName)
{
    m_settings->setGeminiModel(GeminiModel::twoproExp);
    SettingsView form(*m_state, *m_settings, false, m_hooks);
    auto *picker = control<QComboBox>(form, u"Model"_s);
    ASSERT_NE(picker, nullptr);
    QStringList names;
    for (int i = 0; i < picker->count(); ++i)
        names << picker->itemText(i);
    EXPECT_EQ(names,
              (QStringList{u"Gemini 2.0 PRO Experimental"_s, u"Gemini 2.0 Thinking"_s, u"Gemini 2.0 Flash"_s,
                           u"Gemini 2.0 Flash Exp"_s}));
    EXPECT_EQ(picker->currentText(), u"Gemini 2.0 PRO Experimental"_s);
}

} // namespace

// The window opens at the size the application gives it (at least 500 × 450, grown to the form):
// every field, note and button of either provider's section shows without scrolling.
TEST_F(SettingsViewTest, OpensTallEnoughForEveryFieldOfEitherProvider)
{
    // For each provider, the window is grown from 500 × 450 to fit the form. Every visible field,
    // label, button and combo box must lie inside the window, and those in the scroll area inside
    // its viewport. The vertical scroll bar must stay hidden.
    for (const QString &provider : {u"gemini"_s, u"openai"_s}) {
        SCOPED_TRACE(provider.toStdString());
        m_state->setProvider(provider);
        m_settings->setCurrentProvider(provider);
        ManagedWindow window;
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *form = new SettingsView(*m_state, *m_settings, false, m_hooks);
        layout->addWidget(form);
        window.resize(sizeToShowContent(window, QSize(500, 450)));
        window.show();
        settle();
        EXPECT_GE(window.width(), 500);
        EXPECT_GE(window.height(), 450);
        const auto *scroll = form->findChild<QScrollArea *>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
        // The viewport in window coordinates, to compare with each control's rectangle.
        const QRect viewport(scroll->viewport()->mapTo(&window, QPoint(0, 0)), scroll->viewport()->size());
        for (QWidget *control : form->findChildren<QWidget *>()) {
            if (!control->isVisibleTo(&window)
                || !(qobject_cast<QLineEdit *>(control) || qobject_cast<QAbstractButton *>(control)
                     || qobject_cast<QLabel *>(control) || qobject_cast<QComboBox *>(control)))
                continue;
            const QRect rect(control->mapTo(&window, QPoint(0, 0)), control->size());
            EXPECT_TRUE(window.rect().contains(rect)) << control->accessibleName().toStdString();
            if (scroll->isAncestorOf(control)) {
                EXPECT_TRUE(viewport.contains(rect)) << control->accessibleName().toStdString();
            }
        }
        // The keys start in the API key field of the provider shown.
        window.activateWindow();
        settle();
        // Gemini's key field is named "API Key", OpenAI's "API Key (Optional for Local)".
        const QString keyField = provider == u"gemini"_s ? u"API Key"_s : u"API Key (Optional for Local)"_s;
        EXPECT_EQ(window.focusWidget(), field(*form, keyField));
    }
}

// Escape closes the window without saving; Return presses the focused button, elsewhere it saves.
TEST_F(SettingsViewTest, EscapeClosesWithoutSavingAndReturnSaves)
{
    m_state->setProvider(u"openai"_s);
    QWidget host;
    auto *form = new SettingsView(*m_state, *m_settings, false, m_hooks, &host);
    host.show();
    fill(*form, u"Project ID (Optional, OpenAI)"_s, u"proj-escaped"_s);
    QTest::keyClick(field(*form, u"Project ID (Optional, OpenAI)"_s), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(host.isVisible());
    // The edited project never reached the file.
    EXPECT_EQ(reopen()->openAIProject(), std::nullopt);

    QWidget saving;
    auto *second = new SettingsView(*m_state, *m_settings, false, m_hooks, &saving);
    saving.show();
    // Return on a provider segment picks it and saves nothing.
    auto *gemini = control<QAbstractButton>(*second, u"Gemini AI"_s);
    ASSERT_NE(gemini, nullptr);
    gemini->setFocus();
    QTest::keyClick(gemini, Qt::Key_Return);
    // A keyboard click shows the pressed look first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_settings->currentProvider() == u"gemini"_s; }));
    EXPECT_TRUE(saving.isVisible());
    EXPECT_EQ(reopen()->openAIProject(), std::nullopt);
    // Return in a field saves and closes.
    press(*second, u"OpenAI / Local LLM"_s);
    fill(*second, u"Project ID (Optional, OpenAI)"_s, u"proj-saved"_s);
    field(*second, u"Project ID (Optional, OpenAI)"_s)->setFocus();
    QTest::keyClick(field(*second, u"Project ID (Optional, OpenAI)"_s), Qt::Key_Return);
    // Saving closes the window from the event loop, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !saving.isVisible(); }));
    EXPECT_EQ(reopen()->openAIProject(), u"proj-saved"_s);
}
