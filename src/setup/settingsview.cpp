/*
 * Builds the provider settings form: a scroll area holding a heading, a keyring notice and two
 * provider sections, only one of them visible at a time, above a row with the save error and the
 * main button. The fields are filled from AppSettings once, at construction. saveSettings writes
 * them back and hands the stored values to AppState; finishSave then waits for the store's answer
 * before closing through the hooks on a later turn of the event loop. A provider choice goes
 * through providerChanged, which stores it at once and reports storage problems in the same error
 * label.
 */
#include "settingsview.h"

#include "core/appsettings.h"
#include "core/appstate.h"
#include "desktop/credentialstore.h"
#include "foundation/log.h"
#include "setupstyle.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::StringLiterals;
using SetupStyle::TextRole;

namespace {
// Layout metrics of the form.
constexpr int formMinimumWidth = 500;
// Used both for the first resize and as the lower bound of the width in sizeHint.
constexpr int formIdealWidth = 550;
constexpr int formSpacing = 20;
constexpr int formMargin = 20;
constexpr int rowSpacing = 10;
// Extra room above the Gemini model picker.
constexpr int modelPickerInset = 5;
constexpr int fieldMinimumHeight = 30;

// Provider identifiers compared with m_selectedProvider and passed unchanged to the settings and
// the shared state.
const QString geminiValue = u"gemini"_s;
const QString openAIValue = u"openai"_s;

// The colour of the example address: a blue that reads on dark and light backgrounds.
const QColor linkBlue(0x5a, 0xa9, 0xff);
// The notice shown when no keyring is reachable.
const QColor noticeAmber(0xf0, 0xb4, 0x29);
// The text of a failed save.
const QColor errorRed(0xff, 0x6b, 0x5e);
} // namespace

// Order matters here: the heading creates the segments and the sections create the section
// widgets, and both must exist before selectProvider runs at the end. In the API-setup variant the
// segments are never created, so m_geminiChoice stays null.
SettingsView::SettingsView(AppState &appState, AppSettings &settings, bool showOnlyApiSetup, SetupHooks hooks,
                           QWidget *parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_settings(settings)
    , m_hooks(std::move(hooks))
    , m_selectedProvider(appState.currentProvider())
    , m_showOnlyApiSetup(showOnlyApiSetup)
{
    setMinimumWidth(formMinimumWidth);

    auto *root = new QVBoxLayout(this);
    // The scroll content and the button row bring their own margins, so the root adds none.
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The fields scroll when the window is shorter than the form; the button stays in view.
    auto *scroll = new QScrollArea(this);
    // Kept for sizeHint, which subtracts the scroll area's hint to measure the button row.
    m_scroll = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    // Resizable content follows the viewport width; with the horizontal bar off, only vertical
    // scrolling remains.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from field to field, not to the area that holds them.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *content = new QWidget(scroll);
    // Kept for sizeHint, which measures this layout and checks section visibility relative to it.
    m_content = content;
    content->setBackgroundRole(QPalette::Window);
    auto *layout = new QVBoxLayout(content);
    // The bottom margin is halved because the button row adds half a margin on top: 20 / 2 + 20 /
    // 2 gives the usual 20 between the fields and the button.
    layout->setContentsMargins(formMargin, formMargin, formMargin, formMargin / 2);
    layout->setSpacing(formSpacing);

    buildHeading(layout);

    m_keyringNotice =
        SetupStyle::label(u"⚠  No keyring is reachable, so API keys are kept for this session only. "
                          "Start a Secret Service keyring (such as GNOME Keyring or KWallet) to keep them."_s,
                          TextRole::caption, content);
    m_keyringNotice->setWordWrap(true);
    {
        QPalette palette = m_keyringNotice->palette();
        palette.setColor(QPalette::WindowText, noticeAmber);
        m_keyringNotice->setPalette(palette);
    }
    layout->addWidget(m_keyringNotice);
    // The signal's value is ignored; updateKeyringNotice asks the settings again.
    connect(&m_settings.credentials(), &CredentialStore::persistenceChanged, this,
            [this](bool) { updateKeyringNotice(); });
    // Sets the notice's first state, before the signal has ever fired.
    updateKeyringNotice();

    m_geminiSection = buildGeminiSection();
    m_openAISection = buildOpenAISection();
    layout->addWidget(m_geminiSection);
    layout->addWidget(m_openAISection);
    // Keeps the sections at the top when the window is taller than the form.
    layout->addStretch(1);
    scroll->setWidget(content);
    root->addWidget(scroll, 1);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(formMargin, formMargin / 2, formMargin, formMargin);
    buttonRow->setSpacing(formSpacing);
    // What a save could not store; the window stays open with the values then.
    m_saveError = SetupStyle::label(QString(), TextRole::caption, this);
    m_saveError->setWordWrap(true);
    m_saveError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    {
        QPalette palette = m_saveError->palette();
        palette.setColor(QPalette::WindowText, errorRed);
        m_saveError->setPalette(palette);
    }
    m_saveError->hide();
    // The stretch after the label keeps the button at the right edge whether or not an error is
    // shown.
    buttonRow->addWidget(m_saveError, 1);
    buttonRow->addStretch(1);
    // A single ampersand would mark a mnemonic in button text; the doubled one shows a literal
    // "&".
    m_saveButton = new QPushButton(showOnlyApiSetup ? u"Complete Setup"_s : u"Save && Close"_s, this);
    SetupStyle::makeProminent(m_saveButton);
    connect(m_saveButton, &QPushButton::clicked, this, &SettingsView::saveSettings);
    buttonRow->addWidget(m_saveButton);
    root->addLayout(buttonRow);

    // Applies section visibility and segment checks; a stored provider other than the two known
    // values shows the OpenAI section with neither segment checked.
    selectProvider(m_selectedProvider);
    // The height comes from sizeHint, which makes room for the taller section even when the
    // shorter one is shown.
    resize(formIdealWidth, sizeHint().height());
}

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The form opens with the keys in the API key field of the provider shown (set now, in the
    // window it is shown in: a focus set before the form was put into its window is lost).
    if (!std::exchange(m_shownOnce, true))
        (m_selectedProvider == geminiValue ? m_geminiApiKey : m_openAIApiKey)->setFocus(Qt::OtherFocusReason);
}

QSize SettingsView::sizeHint() const
{
    // The content as laid out now, with the taller of the two provider sections in place of the
    // one shown, and the button row under it.
    const QWidget *shown = m_geminiSection->isVisibleTo(m_content) ? m_geminiSection : m_openAISection;
    const int sections = std::max(m_geminiSection->sizeHint().height(), m_openAISection->sizeHint().height());
    QSize content = m_content->layout()->sizeHint();
    // Example: with the Gemini section 120 high shown and the OpenAI section 300 high, the content
    // height grows by 180. If the picked section is hidden too, nothing is added.
    if (!shown->isHidden())
        content.rheight() += sections - shown->sizeHint().height();
    const QSize all = layout()->sizeHint();
    // The button row's height is what the whole layout needs beyond the scroll area; the max with
    // zero keeps a negative difference from shrinking the result.
    const int buttonRow = all.height() - m_scroll->sizeHint().height();
    return {std::max({formIdealWidth, content.width(), all.width()}), content.height() + std::max(0, buttonRow)};
}

void SettingsView::keyPressEvent(QKeyEvent *event)
{
    // Any modifier other than the keypad's passes the key on, so Shift+Return or Ctrl+Escape is
    // not handled here; keypad Enter carries only KeypadModifier and is handled.
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        // Closed as its close button does: nothing is saved.
        window()->close();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Only a button inside this form, such as a "Get … Key" button or a provider segment,
        // takes Return; a focused but disabled one swallows it without saving.
        if (auto *button = qobject_cast<QAbstractButton *>(window()->focusWidget()); button && isAncestorOf(button)) {
            // animateClick shows the press and then emits clicked, as a mouse click would.
            if (button->isEnabled())
                button->animateClick();
            return;
        }
        // The button is disabled while a save awaits its answer, so Return cannot start a second
        // one.
        if (m_saveButton->isEnabled())
            saveSettings();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

SettingsView::~SettingsView() = default;

QString SettingsView::displayName(GeminiModel model)
{
    switch (model) {
    case GeminiModel::twoproExp:
        return u"Gemini 2.0 PRO Experimental"_s;
    case GeminiModel::twoflashThinking:
        return u"Gemini 2.0 Thinking"_s;
    case GeminiModel::twoflashnew:
        return u"Gemini 2.0 Flash"_s;
    case GeminiModel::twoflash:
        return u"Gemini 2.0 Flash Exp"_s;
    }
    // Reached only for a value the switch does not list; the combo box then shows an empty name.
    return {};
}

void SettingsView::buildHeading(QLayout *layout)
{
    // Widgets are parented to the layout's widget; the addLayout cast below relies on the caller
    // passing a QVBoxLayout, as the constructor does.
    QWidget *owner = layout->parentWidget();
    if (m_showOnlyApiSetup) {
        // The API-setup variant has no provider picker: it configures the provider already chosen.
        layout->addWidget(SetupStyle::label(u"Configure Your AI Provider"_s, TextRole::title, owner));
        return;
    }

    auto *shortcut = new QVBoxLayout;
    shortcut->setSpacing(8);
    shortcut->addWidget(SetupStyle::label(u"Keyboard Shortcut"_s, TextRole::headline, owner));
    shortcut->addWidget(
        SetupStyle::label(u"Activation: Double-tap Left Shift key quickly."_s, TextRole::body, owner, true));
    static_cast<QVBoxLayout *>(layout)->addLayout(shortcut);
    layout->addWidget(SetupStyle::divider(owner));

    auto *pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(rowSpacing);
    QLabel *pickerLabel = SetupStyle::label(u"Provider"_s, TextRole::body, owner);
    pickerRow->addWidget(pickerLabel);
    pickerRow->addStretch(1);

    auto *segments = new QWidget(owner);
    segments->setAccessibleName(u"Provider"_s);
    auto *segmentLayout = new QHBoxLayout(segments);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    // Each segment is a Tab stop of its own: in a button group Tab would skip the unchosen one.
    // selectProvider keeps exactly one checked.
    auto addSegment = [&](const QString &text, const QString &name) {
        auto *segment = new QToolButton(segments);
        segment->setText(text);
        segment->setObjectName(name);
        segment->setCheckable(true);
        segment->setCursor(Qt::PointingHandCursor);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        segmentLayout->addWidget(segment);
        return segment;
    };
    // The object names let the shared style sheet round the outer corners of the first and last
    // segment.
    m_geminiChoice = addSegment(u"Gemini AI"_s, Style::formFirstSegmentName);
    m_openAIChoice = addSegment(u"OpenAI / Local LLM"_s, Style::formLastSegmentName);
    segments->setStyleSheet(Style::formSegmentSheet(segments->palette()));
    // The buddy lets the label's mnemonic and accessibility point at the first segment.
    pickerLabel->setBuddy(m_geminiChoice);
    // The checks are set before the toggled handlers are connected, so building the form never
    // calls providerChanged.
    m_geminiChoice->setChecked(m_selectedProvider == geminiValue);
    m_openAIChoice->setChecked(m_selectedProvider == openAIValue);
    // Only a change of the choice counts; pressing the chosen segment again changes nothing.
    for (const std::pair<QToolButton *, QString> &choice :
         {std::pair{m_geminiChoice, geminiValue}, std::pair{m_openAIChoice, openAIValue}}) {
        connect(choice.first, &QToolButton::toggled, this,
                [this, segment = choice.first, value = choice.second](bool on) {
                    // Example: with Gemini chosen, pressing OpenAI emits toggled(true) there and
                    // calls providerChanged; selectProvider then unchecks Gemini, whose
                    // toggled(false) now finds OpenAI selected and does nothing. Pressing the
                    // checked Gemini segment unchecks it, and the second branch checks it again.
                    if (on && m_selectedProvider != value)
                        providerChanged(value);
                    else if (!on && m_selectedProvider == value)
                        segment->setChecked(true); // pressing the chosen segment keeps it chosen
                });
    }
    pickerRow->addWidget(segments);
    layout->addWidget(SetupStyle::section(u"AI Provider"_s, pickerRow, owner));
}

QLineEdit *SettingsView::textField(const QString &placeholder, const QString &text, bool masked)
{
    // Parented to the form for now; adding it to a layout reparents it into its section.
    auto *field = new QLineEdit(text, this);
    field->setPlaceholderText(placeholder);
    // The placeholder doubles as the accessible name, so screen readers announce the field even
    // when it holds text.
    field->setAccessibleName(placeholder);
    field->setMinimumHeight(fieldMinimumHeight);
    // Masked key fields get no clear button; the plain text fields do.
    field->setClearButtonEnabled(!masked);
    // A masked field offers no copy or cut, so a key cannot leave through the clipboard.
    if (masked)
        field->setEchoMode(QLineEdit::Password);
    return field;
}

QWidget *SettingsView::buildGeminiSection()
{
    auto *rows = new QVBoxLayout;
    rows->setSpacing(rowSpacing);

    auto *keyRow = new QHBoxLayout;
    keyRow->setSpacing(rowSpacing);
    // The key is read from the settings once, here; later changes in the store do not reach the
    // field.
    m_geminiApiKey = textField(u"API Key"_s, m_settings.geminiApiKey(), true);
    keyRow->addWidget(m_geminiApiKey, 1);
    auto *getKey = new QPushButton(u"Get API Key"_s, this);
    SetupStyle::makeBordered(getKey);
    connect(getKey, &QPushButton::clicked, this, [this] { openURL(geminiKeyPage); });
    keyRow->addWidget(getKey);
    rows->addLayout(keyRow);

    rows->addSpacing(modelPickerInset);
    auto *modelRow = new QHBoxLayout;
    modelRow->setSpacing(rowSpacing);
    QLabel *modelLabel = SetupStyle::label(u"Model"_s, TextRole::body, this);
    modelRow->addWidget(modelLabel);
    m_geminiModel = new QComboBox(this);
    m_geminiModel->setAccessibleName(u"Model"_s);
    m_geminiModel->setMinimumHeight(fieldMinimumHeight);
    // Items follow the order of allCases, each carrying its raw value as item data.
    for (GeminiModel model : GeminiModels::allCases())
        m_geminiModel->addItem(displayName(model), GeminiModels::rawValue(model));
    // If the stored model is not in allCases, indexOf gives -1 and the box shows no selection;
    // saving then stores twoflash through the fallback in saveSettings.
    m_geminiModel->setCurrentIndex(int(GeminiModels::allCases().indexOf(m_settings.geminiModel())));
    modelLabel->setBuddy(m_geminiModel);
    modelRow->addWidget(m_geminiModel, 1);
    rows->addLayout(modelRow);

    return SetupStyle::section(u"Gemini AI Settings"_s, rows, this);
}

QWidget *SettingsView::buildOpenAISection()
{
    auto *rows = new QVBoxLayout;
    rows->setSpacing(rowSpacing);

    auto *keyRow = new QHBoxLayout;
    keyRow->setSpacing(rowSpacing);
    m_openAIApiKey = textField(u"API Key (Optional for Local)"_s, m_settings.openAIApiKey(), true);
    keyRow->addWidget(m_openAIApiKey, 1);
    auto *getKey = new QPushButton(u"Get OpenAI Key"_s, this);
    SetupStyle::makeBordered(getKey);
    connect(getKey, &QPushButton::clicked, this, [this] { openURL(openAIKeyPage); });
    keyRow->addWidget(getKey);
    rows->addLayout(keyRow);

    m_openAIBaseURL = textField(u"Base URL (e.g., OpenAI or Local)"_s, m_settings.openAIBaseURL(), false);
    rows->addWidget(m_openAIBaseURL);
    m_openAIModelName = textField(u"Model Name (e.g., gpt-4o, llama3)"_s, m_settings.openAIModel(), false);
    rows->addWidget(m_openAIModelName);

    QLabel *common =
        SetupStyle::label(u"Common OpenAI models: gpt-4o, gpt-4-turbo, gpt-3.5-turbo"_s, TextRole::caption, this, true);
    common->setWordWrap(true);
    rows->addWidget(common);
    rows->addWidget(new LinkText(this));

    m_openAIOrganization =
        textField(u"Organization ID (Optional, OpenAI)"_s, m_settings.openAIOrganization().value_or(QString()), false);
    rows->addWidget(m_openAIOrganization);
    m_openAIProject =
        textField(u"Project ID (Optional, OpenAI)"_s, m_settings.openAIProject().value_or(QString()), false);
    rows->addWidget(m_openAIProject);

    return SetupStyle::section(u"OpenAI / Local LLM Settings"_s, rows, this);
}

void SettingsView::selectProvider(const QString &provider)
{
    // Updated before the segments are set, so the toggled handlers they fire see the new value and
    // neither call providerChanged again nor re-check the old segment.
    m_selectedProvider = provider;
    // Exactly "gemini" shows the Gemini section; any other value the OpenAI-compatible one.
    const bool gemini = provider == geminiValue;
    m_geminiSection->setVisible(gemini);
    m_openAISection->setVisible(!gemini);
    // Null in the API-setup variant, which has no segments.
    if (m_geminiChoice) {
        m_geminiChoice->setChecked(provider == geminiValue);
        m_openAIChoice->setChecked(provider == openAIValue);
    }
}

void SettingsView::providerChanged(const QString &provider)
{
    selectProvider(provider);
    // Takes effect without Save: settings and shared state change at once.
    m_settings.setCurrentProvider(provider);
    m_appState.setProvider(provider);
    // The task is not kept; it runs on its own and later shows whatever the store could not take.
    reportStorage();
}

QCoro::Task<void> SettingsView::reportStorage()
{
    // The form may be destroyed while the store is answering; the guard drops the result then.
    QPointer<SettingsView> self(this);
    const QStringList problems = co_await m_settings.waitUntilStored();
    if (self)
        showSaveProblems(problems);
}

void SettingsView::showSaveProblems(const QStringList &problems)
{
    for (const QString &problem : problems)
        Log::print(u"Error saving settings: "_s + problem);
    // Example: problems "a" and "b" give "Error: a b"; an empty list clears and hides the label.
    const QString text = problems.isEmpty() ? QString() : u"Error: "_s + problems.join(u' ');
    m_saveError->setText(text);
    // Set with the text, so assistive tools read the same message.
    m_saveError->setAccessibleName(text);
    m_saveError->setVisible(!problems.isEmpty());
}

void SettingsView::updateKeyringNotice()
{
    m_keyringNotice->setVisible(!m_settings.keysArePersistent());
}

void SettingsView::saveSettings()
{
    // Nothing is trimmed: only a text of length zero counts as empty.
    const QString openAIBaseURL = m_openAIBaseURL->text();
    const QString openAIModel = m_openAIModelName->text();
    const QString organization = m_openAIOrganization->text();
    const QString project = m_openAIProject->text();

    m_settings.setGeminiApiKey(m_geminiApiKey->text());
    // value falls back to twoflash when the index is -1 or out of range.
    m_settings.setGeminiModel(GeminiModels::allCases().value(m_geminiModel->currentIndex(), GeminiModel::twoflash));
    m_settings.setOpenAIApiKey(m_openAIApiKey->text());
    // An empty base URL is replaced by the default before storing; the model name below falls back
    // the same way.
    m_settings.setOpenAIBaseURL(openAIBaseURL.isEmpty() ? AppSettings::defaultOpenAIBaseURL : openAIBaseURL);
    m_settings.setOpenAIModel(openAIModel.isEmpty() ? defaultOpenAIModel : openAIModel);
    m_settings.setOpenAIOrganization(organization.isEmpty() ? std::nullopt : std::optional<QString>(organization));
    m_settings.setOpenAIProject(project.isEmpty() ? std::nullopt : std::optional<QString>(project));

    // Both providers are rebuilt from the values as stored.
    const QString geminiKey = m_settings.geminiApiKey();
    const GeminiModel geminiModel = m_settings.geminiModel();
    m_appState.updateGeminiConfig(geminiKey, geminiModel);
    const QString openAIKey = m_settings.openAIApiKey();
    const QString baseURL = m_settings.openAIBaseURL();
    const std::optional<QString> storedOrganization = m_settings.openAIOrganization();
    const std::optional<QString> storedProject = m_settings.openAIProject();
    const QString model = m_settings.openAIModel();
    m_appState.updateOpenAIConfig(openAIKey, baseURL, storedOrganization, storedProject, model);

    // Not awaited: saveSettings returns at finishSave's first suspension.
    finishSave();
}

QCoro::Task<void> SettingsView::finishSave()
{
    QPointer<SettingsView> self(this);
    // Blocks a second save while this one waits; the Return key checks the same state.
    m_saveButton->setEnabled(false);
    if (m_showOnlyApiSetup)
        m_settings.setHasCompletedOnboarding(true);
    // The keyring answers asynchronously: a change counts once it has confirmed it.
    const QStringList problems = co_await m_settings.waitUntilStored();
    if (!self)
        co_return;
    m_saveButton->setEnabled(true);
    showSaveProblems(problems);
    if (!problems.isEmpty()) {
        // Not done: the form stays with the values entered, to be saved again.
        if (m_showOnlyApiSetup)
            m_settings.setHasCompletedOnboarding(false);
        co_return;
    }
    // Closing waits for the next turn of the event loop, after this coroutine has returned; the
    // context object drops the call if the form is gone by then.
    QTimer::singleShot(0, this, &SettingsView::closeAfterSave);
}

QWidget *SettingsView::findSettingsWindow() const
{
    // A hook takes precedence over the default lookup.
    if (const auto &hook = m_hooks.findSettingsWindow)
        return hook(*this);
    QWidget *host = window();
    // window() is the top-level widget hosting the form, or the form itself when it has no parent.
    return host->isVisible() ? host : nullptr;
}

void SettingsView::closeAfterSave()
{
    if (m_showOnlyApiSetup) {
        Log::print(u"Onboarding setup complete. Closing setup windows."_s);
        // A copy: closing the windows may end this form and its hooks.
        if (const auto hook = m_hooks.cleanupAllWindows)
            hook();
        else
            window()->close();
        return;
    }

    Log::print(u"Settings saved. Closing settings window."_s);
    QWidget *host = findSettingsWindow();
    if (!host) {
        Log::print(u"Could not find specific settings window to close."_s);
        return;
    }
    // Copied for the same reason as the cleanup hook above.
    if (const auto hook = m_hooks.closeWindow)
        hook(host);
    else
        host->close();
}

void SettingsView::openURL(const QUrl &url)
{
    if (const auto &hook = m_hooks.openUrl) {
        hook(url);
        return;
    }
    // A failed open is only logged; the form shows nothing.
    if (!QDesktopServices::openUrl(url))
        Log::print(u"Could not open "_s + url.toString());
}

SettingsView::LinkText::LinkText(QWidget *parent)
    : QWidget(parent)
{
    // The object name is how other code can find this widget.
    setObjectName(objectNameText);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // One wrapping label whose only link is the address, so the sentence flows in a narrow window.
    QLabel *text = SetupStyle::label({}, TextRole::caption, this, true);
    text->setTextFormat(Qt::RichText);
    // The link target "copy" is never opened; any activated link just copies the address. The
    // colour comes from linkBlue as "#rrggbb" and the address is HTML-escaped before it goes into
    // the markup.
    text->setText(u"For local LLMs (e.g., Ollama), set Base URL to "
                  "<a href=\"copy\" style=\"color: %1; text-decoration: none; font-family: monospace;\">%2</a>"
                  " and use the model name."_s.arg(linkBlue.name(), exampleLocalBaseURL.toHtmlEscaped()));
    text->setWordWrap(true);
    // Keyboard access lets Tab reach the link and Enter activate it.
    text->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    text->setToolTip(u"Click the address to copy it"_s);
    connect(text, &QLabel::linkActivated, this, [] { copyLocalURL(); });
    layout->addWidget(text);
}

void SettingsView::LinkText::copyLocalURL()
{
    auto *data = new QMimeData;
    data->setText(exampleLocalBaseURL);
    // The clipboard takes ownership of the mime data and drops whatever it held before.
    QGuiApplication::clipboard()->setMimeData(data);
}
