// Where the keys go after our dialogs and windows close, and every window walked with Tab and
// Return alone: keys typed with xdotool go to the window that has the focus, AT-SPI reads what has
// the focus and what is shown.
#include "popupe2e.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSettings>

namespace {

QString atspiOutput(const QStringList &args)
{
    const QString script = qEnvironmentVariable("QW_SOURCE_DIR") + u"/tests/support/atspi.py"_s;
    return QString::fromUtf8(E2E::run(u"/usr/bin/python3"_s, QStringList{script} + args, 30s).out).trimmed();
}

// The name of the control that has the keyboard focus in the app, through AT-SPI.
QString focusedControl()
{
    return atspiOutput({u"focus"_s});
}

QString fieldText(const QString &name)
{
    return atspiOutput({u"text"_s, name});
}

// Waits until the control named `name` has the focus; says which one has it otherwise.
::testing::AssertionResult hasFocus(const QString &name)
{
    QString focused;
    if (E2E::waitUntil([&] { return (focused = focusedControl()) == name; }, 10s))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the focus is on '" << focused.toStdString() << "', not on '"
                                         << name.toStdString() << "'";
}

bool key(const QString &name)
{
    return xdotool({u"key"_s, u"--delay"_s, u"60"_s, name});
}

bool type(const QString &text)
{
    return xdotool({u"type"_s, u"--delay"_s, u"40"_s, text});
}

// The id of the first visible window titled exactly `title`, once there is one.
QString windowTitled(const QString &title)
{
    const auto found =
        E2E::run(u"xdotool"_s, {u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s, u'^' + title + u'$'}, 15s);
    return QString::fromUtf8(found.out).split(u'\n', Qt::SkipEmptyParts).value(0);
}

// Whether no visible window is titled exactly `title` (a control may still carry that name).
bool noWindowTitled(const QString &title)
{
    return E2E::run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u'^' + title + u'$'})
        .out.trimmed()
        .isEmpty();
}

QRect geometryOf(const QString &window)
{
    const QString shell = QString::fromUtf8(E2E::run(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, window}).out);
    QHash<QString, int> values;
    for (const QString &line : shell.split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1).toInt());
    }
    return {values.value(u"X"_s), values.value(u"Y"_s), values.value(u"WIDTH"_s), values.value(u"HEIGHT"_s)};
}

// Saves what the screen shows of `area` (with the window manager's frame) for a person to look at.
void saveScreenshot(const QRect &area, const QString &name)
{
    const QString folder = qEnvironmentVariable("QW_BUILD_DIR") + u"/screenshots/e2e"_s;
    QDir().mkpath(folder);
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    EXPECT_TRUE(shot.save(folder + u'/' + name + u".png"_s)) << name.toStdString();
}

// The tray icon: the small window of ours that tint2 embedded.
QString trayIcon(qint64 pid)
{
    const auto found = E2E::run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(pid)});
    for (const QString &id : QString::fromUtf8(found.out).split(u'\n', Qt::SkipEmptyParts)) {
        const QRect geometry = geometryOf(id);
        if (geometry.width() <= 64 && geometry.height() <= 64)
            return id;
    }
    return {};
}

const QString messageField = u"Type your message..."_s;

} // namespace

class PopupFocusTest : public PopupE2ETest
{
protected:
    // The editor behind kept its text: no key of ours reached it.
    void expectEditorUnchanged()
    {
        const QString title = QString::fromUtf8(E2E::run(u"xdotool"_s, {u"getwindowname"_s, editorWindow}).out);
        EXPECT_FALSE(title.startsWith(u'*')) << "the editor's text changed: " << title.toStdString();
    }

    // Types `marker` to whatever has the keyboard: it must land in the popup's message field. Then
    // the field is emptied again, with the keyboard too.
    void expectKeysInThePopupField(const QString &marker, const QString &after)
    {
        ASSERT_TRUE(type(marker));
        EXPECT_TRUE(E2E::waitUntil([&] { return fieldText(messageField) == marker; }, 10s))
            << "after " << after.toStdString() << " the field shows '" << fieldText(messageField).toStdString()
            << "', the focus is on '" << focusedControl().toStdString() << "'";
        expectEditorUnchanged();
        ASSERT_TRUE(key(u"ctrl+a"_s));
        ASSERT_TRUE(key(u"BackSpace"_s));
        ASSERT_TRUE(E2E::waitUntil([&] { return fieldText(messageField).isEmpty(); }, 10s));
    }

    // Opens the tray menu and picks the item at `index` (0 Settings, 1 Reset App, 2 Quit) with the
    // keyboard, as the menu shows no shortcuts.
    void chooseFromTrayMenu(int index)
    {
        QString icon;
        ASSERT_TRUE(E2E::waitUntil([&] { return !(icon = trayIcon(app->pid())).isEmpty(); }, 10s)) << "no tray icon";
        const QPoint centre = geometryOf(icon).center();
        ASSERT_TRUE(xdotool({u"mousemove"_s, QString::number(centre.x()), QString::number(centre.y())}));
        // The menu is a window of ours over the icon: wait for it before choosing with the keys.
        const qsizetype before = windowsOf(app->pid(), {1, 1}).size();
        bool opened = false;
        for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
            ASSERT_TRUE(xdotool({u"click"_s, u"1"_s}));
            opened = E2E::waitUntil([&] { return windowsOf(app->pid(), {1, 1}).size() > before; }, 2s);
        }
        ASSERT_TRUE(opened) << "the tray menu did not open";
        QStringList keys{u"key"_s, u"--delay"_s, u"80"_s};
        for (int i = 0; i <= index; ++i)
            keys.append(u"Down"_s);
        keys.append(u"Return"_s);
        ASSERT_TRUE(xdotool(keys));
    }
};

// Each dialog and window of ours, closed while the popup is open, leaves the keys in the popup's
// field and none in the editor behind it.
TEST_F(PopupFocusTest, TheKeysComeBackToThePopupAfterEachOfOurDialogsAndWindowsCloses)
{
    server.setReply(u"*"_s, TestServer::Reply::json(geminiReply(u"A red square."_s, redSquare())));
    startApp(u"gemini"_s);
    startEditorWithSelection();
    openPopup();
    typeAndReturn(messageField, u"Draw a red square"_s);
    ASSERT_TRUE(app->waitForLine(u"Creating response window with 1 images"_s, 20s)) << app->allOutput().constData();
    const QString response = waitForActiveWindowOf(app->pid(), {550, 550});
    ASSERT_FALSE(response.isEmpty()) << "the response window did not take the keys";

    // The response window, closed with Escape while the popup is open.
    ASSERT_TRUE(key(u"Escape"_s));
    ASSERT_TRUE(app->waitForLine(u"🔽 ResponseWindow removal completed"_s)) << app->allOutput().constData();
    expectKeysInThePopupField(u"after the reply"_s, u"the response window closed"_s);

    struct Case
    {
        QString button;
        QString dialog;
        QString path; // empty: the dialog is cancelled with Escape
    };
    const QList<Case> cases{
        {u"Export"_s, u"Choose where to save the conversation"_s, {}},
        {u"Export"_s, u"Choose where to save the conversation"_s, dir.path() + u"/conversation.txt"_s},
        {u"Save Image"_s, u"Save Generated Image"_s, {}},
        {u"Save Image"_s, u"Save Generated Image"_s, dir.path() + u"/square.png"_s},
    };
    for (const Case &dialogCase : cases) {
        const QString what = dialogCase.dialog + (dialogCase.path.isEmpty() ? u" cancelled"_s : u" saved"_s);
        SCOPED_TRACE(what.toStdString());
        ASSERT_TRUE(E2E::atspi({u"press"_s, dialogCase.button}));
        const QString dialog = windowTitled(dialogCase.dialog);
        ASSERT_FALSE(dialog.isEmpty());
        ASSERT_TRUE(E2E::focusWindow(dialog)) << "the dialog does not get the keys";
        if (dialogCase.path.isEmpty()) {
            ASSERT_TRUE(key(u"Escape"_s));
        } else {
            ASSERT_TRUE(key(u"ctrl+a"_s));
            ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"5"_s, dialogCase.path}));
            ASSERT_TRUE(key(u"Return"_s));
            ASSERT_TRUE(E2E::waitUntil([&] { return QFile::exists(dialogCase.path); }, 15s));
        }
        ASSERT_TRUE(E2E::waitUntil([&] { return noWindowTitled(dialogCase.dialog); }, 10s))
            << "focus: " << focusedControl().toStdString() << "\n"
            << atspiOutput({u"dump"_s}).toStdString() << app->allOutput().right(3000).constData();
        expectKeysInThePopupField(u"typed next"_s, what);
    }

    // A message box of ours (the reset's, from the tray menu) closed with Return.
    chooseFromTrayMenu(1);
    ASSERT_TRUE(E2E::atspi({u"--timeout"_s, u"15"_s, u"wait"_s, u"App Reset Complete"_s}))
        << app->allOutput().constData();
    const QString box = windowTitled(u"App Reset Complete"_s);
    ASSERT_FALSE(box.isEmpty());
    ASSERT_TRUE(E2E::focusWindow(box));
    // The box with the window manager's frame and title, for a person to look at.
    const QString folder = qEnvironmentVariable("QW_BUILD_DIR") + u"/screenshots/e2e"_s;
    QDir().mkpath(folder);
    EXPECT_EQ(E2E::run(u"import"_s, {u"-window"_s, u"root"_s, folder + u"/reset-complete.png"_s}).exitCode, 0);
    ASSERT_TRUE(key(u"Return"_s));
    ASSERT_TRUE(E2E::atspi({u"gone"_s, u"App Reset Complete"_s}));
    expectKeysInThePopupField(u"after the alert"_s, u"the message box closed"_s);
}

// The popup from the keyboard alone: Tab goes round its controls in the order they show, Return
// presses the focused one, Ctrl+1 and Ctrl+2 switch the mode.
TEST_F(PopupFocusTest, ThePopupWalkedWithTabAndReturn)
{
    server.setReply(u"/v1/chat/completions"_s, TestServer::Reply::json(openAIReply(u"Walked by keys."_s)));
    startApp(u"openai"_s);
    startEditorWithSelection();
    openPopup();
    ASSERT_FALSE(waitForActiveWindowOf(app->pid(), {300, 400}).isEmpty());
    ASSERT_TRUE(hasFocus(messageField));

    // Round once: the send button is skipped while the field is empty.
    for (const QString &next :
         {u"New Chat"_s, u"Clear Clipboard"_s, u"Export"_s, u"Chat"_s, u"Rewrite in Place"_s, messageField}) {
        ASSERT_TRUE(key(u"Tab"_s));
        ASSERT_TRUE(hasFocus(next));
    }
    ASSERT_TRUE(key(u"shift+Tab"_s));
    ASSERT_TRUE(hasFocus(u"Rewrite in Place"_s));
    ASSERT_TRUE(key(u"Return"_s));
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"How to use Rewrite:"_s}));
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"Type rewrite instructions..."_s}));
    // The mode's keys, shown in the segments' tool tips.
    ASSERT_TRUE(key(u"ctrl+1"_s));
    ASSERT_TRUE(E2E::atspi({u"gone"_s, u"How to use Rewrite:"_s}));
    ASSERT_TRUE(E2E::atspi({u"wait"_s, messageField}));
    ASSERT_TRUE(key(u"ctrl+2"_s));
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"Type rewrite instructions..."_s}));
    ASSERT_TRUE(key(u"ctrl+1"_s));
    ASSERT_TRUE(E2E::atspi({u"wait"_s, messageField}));

    // New Chat from the keyboard leaves the keys in the field.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(key(u"shift+Tab"_s));
    ASSERT_TRUE(hasFocus(u"New Chat"_s));
    ASSERT_TRUE(key(u"Return"_s));
    ASSERT_TRUE(hasFocus(messageField));

    // A question typed, then Tab to Send and Return there.
    ASSERT_TRUE(type(u"What is it?"_s));
    ASSERT_TRUE(E2E::waitUntil([] { return fieldText(messageField) == u"What is it?"_s; }, 10s));
    ASSERT_TRUE(key(u"Tab"_s));
    ASSERT_TRUE(hasFocus(u"Send"_s));
    ASSERT_TRUE(key(u"Return"_s));
    ASSERT_TRUE(E2E::atspi({u"shows"_s, u"Walked by keys."_s})) << app->allOutput().constData();
    ASSERT_EQ(server.requests().size(), 1);
    // After the reply the field has the keys again.
    ASSERT_TRUE(hasFocus(messageField));
    expectEditorUnchanged();
}

// The quick-actions panel from the keyboard: Tab goes down the actions, Add Custom Prompt and
// Close; Return runs the focused one. The dialog of Add Custom Prompt opens with its field focused
// and gives the keys back to the panel.
TEST_F(PopupFocusTest, ThePanelWalkedWithTabAndReturn)
{
    server.setReply(u"/v1/chat/completions"_s, TestServer::Reply::json(openAIReply(u"Short and simple."_s)));
    startApp(u"openai"_s);
    startEditorWithSelection();
    ASSERT_TRUE(xdotool({u"key"_s, u"--delay"_s, u"80"_s, u"Shift_L"_s, u"Shift_L"_s, u"Shift_L"_s}));
    ASSERT_TRUE(app->waitForLine(u"Quick Actions window registered."_s)) << app->allOutput().constData();
    const QString panel = waitForActiveWindowOf(app->pid(), {300, 200});
    ASSERT_FALSE(panel.isEmpty()) << "the panel did not take the keys";
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"Using selected text:"_s}));

    const QStringList actions{u"Summarize"_s, u"Key Points"_s, u"Simplify"_s, u"Translate to Spanish"_s};
    for (const QString &next : actions + QStringList{u"Add Custom Prompt"_s, u"Close"_s, actions.first()}) {
        ASSERT_TRUE(key(u"Tab"_s));
        ASSERT_TRUE(hasFocus(next));
    }
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(key(u"shift+Tab"_s));
    ASSERT_TRUE(hasFocus(u"Add Custom Prompt"_s));
    ASSERT_TRUE(key(u"Return"_s));
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"Add Custom Quick Action"_s}));
    ASSERT_TRUE(hasFocus(u"Enter your prompt instruction"_s));
    ASSERT_TRUE(type(u"Say it in five words"_s));
    ASSERT_TRUE(
        E2E::waitUntil([] { return fieldText(u"Enter your prompt instruction"_s) == u"Say it in five words"_s; }, 10s));
    ASSERT_TRUE(key(u"Return"_s));
    ASSERT_TRUE(E2E::atspi({u"gone"_s, u"Add Custom Quick Action"_s}));
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"Say it in five words"_s}));
    // The panel has the keys again, on Add Custom Prompt; the new action is the one above it.
    ASSERT_TRUE(E2E::waitUntil([&] { return activeWindow() == panel; }, 10s))
        << "active: " << activeWindow().toStdString();
    ASSERT_TRUE(hasFocus(u"Add Custom Prompt"_s));
    ASSERT_TRUE(key(u"shift+Tab"_s));
    ASSERT_TRUE(hasFocus(u"Say it in five words"_s));
    ASSERT_TRUE(key(u"Return"_s));
    ASSERT_TRUE(server.waitForRequests(1, 20s)) << app->allOutput().constData();
    EXPECT_TRUE(requestHoldsText(server.requests().first(), u"Say it in five words\n\n"_s + paragraph))
        << server.requests().first().body.constData();
    ASSERT_TRUE(app->waitForLine(u"Action 'Say it in five words' completed. Showing response window."_s, 20s))
        << app->allOutput().constData();
    ASSERT_TRUE(app->waitForLine(u"Quick Actions window fully removed from WindowManager"_s))
        << app->allOutput().constData();
    expectEditorUnchanged();
}

// The settings window from the keyboard: it opens with the keys in the API key field and tall
// enough for every field, Tab goes round its controls in the order they show, Return on a button
// presses it, Escape closes without saving and Return elsewhere saves.
TEST_F(PopupFocusTest, TheSettingsWalkedWithTabEscapeAndReturn)
{
    startApp(u"gemini"_s);
    const QString settingsFile = AppSettings::defaultFilePath();
    chooseFromTrayMenu(0);
    QString window = windowTitled(u"Settings"_s);
    ASSERT_FALSE(window.isEmpty()) << app->allOutput().constData();
    ASSERT_TRUE(hasFocus(u"API Key"_s));
    saveScreenshot(geometryOf(window).adjusted(-8, -40, 8, 8), u"settings-gemini"_s);

    // Tab walks the form top to bottom and round again; the focused segment takes Return.
    const auto walk = [](const QStringList &order) {
        for (const QString &next : order) {
            if (!key(u"Tab"_s))
                return ::testing::AssertionFailure() << "xdotool failed";
            if (::testing::AssertionResult focused = hasFocus(next); !focused)
                return focused;
        }
        return ::testing::AssertionSuccess();
    };
    // The model picker has the focus as its current choice does, for AT-SPI.
    ASSERT_TRUE(walk(
        {u"Get API Key"_s, u"Gemini 2.0 Flash Exp"_s, u"Save & Close"_s, u"Gemini AI"_s, u"OpenAI / Local LLM"_s}));
    ASSERT_TRUE(key(u"Return"_s));
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"Project ID (Optional, OpenAI)"_s}));
    ASSERT_TRUE(walk({u"API Key (Optional for Local)"_s, u"Get OpenAI Key"_s, u"Base URL (e.g., OpenAI or Local)"_s,
                      u"Model Name (e.g., gpt-4o, llama3)"_s}));
    // The example address is a link reached with Tab too: the first Tab on it reaches the text,
    // the second its link (Return there would copy the address), the third goes on.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(key(u"Tab"_s));
        ASSERT_TRUE(E2E::waitUntil([] { return focusedControl().contains(u"http://localhost:11434/v1"_s); }, 10s))
            << focusedControl().toStdString();
    }
    ASSERT_TRUE(walk({u"Organization ID (Optional, OpenAI)"_s, u"Project ID (Optional, OpenAI)"_s, u"Save & Close"_s}));
    // The whole OpenAI-compatible section shows at the size the window opened with.
    saveScreenshot(geometryOf(window).adjusted(-8, -40, 8, 8), u"settings-openai"_s);

    // Escape: closed, nothing saved.
    ASSERT_TRUE(key(u"shift+Tab"_s));
    ASSERT_TRUE(hasFocus(u"Project ID (Optional, OpenAI)"_s));
    ASSERT_TRUE(type(u"proj-escaped"_s));
    ASSERT_TRUE(E2E::waitUntil([] { return fieldText(u"Project ID (Optional, OpenAI)"_s) == u"proj-escaped"_s; }, 10s));
    ASSERT_TRUE(key(u"Escape"_s));
    ASSERT_TRUE(E2E::atspi({u"gone"_s, u"Project ID (Optional, OpenAI)"_s}));
    ASSERT_TRUE(app->waitForLine(u"Settings window removed by WM."_s)) << app->allOutput().constData();
    EXPECT_FALSE(QSettings(settingsFile, QSettings::IniFormat).contains(u"openai_project"_s));
    EXPECT_FALSE(app->lines().contains(u"Settings saved. Closing settings window."_s));

    // Return in a field: saved and closed. The provider chosen above stays.
    chooseFromTrayMenu(0);
    window = windowTitled(u"Settings"_s);
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(hasFocus(u"API Key (Optional for Local)"_s));
    // Back past the two segments and the button, round to the last field.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(key(u"shift+Tab"_s));
    ASSERT_TRUE(hasFocus(u"Project ID (Optional, OpenAI)"_s));
    ASSERT_TRUE(type(u"proj-saved"_s));
    ASSERT_TRUE(E2E::waitUntil([] { return fieldText(u"Project ID (Optional, OpenAI)"_s) == u"proj-saved"_s; }, 10s));
    ASSERT_TRUE(key(u"Return"_s));
    ASSERT_TRUE(app->waitForLine(u"Settings saved. Closing settings window."_s)) << app->allOutput().constData();
    ASSERT_TRUE(E2E::atspi({u"gone"_s, u"Project ID (Optional, OpenAI)"_s}));
    const QSettings stored(settingsFile, QSettings::IniFormat);
    EXPECT_EQ(stored.value(u"openai_project"_s).toString(), u"proj-saved"_s);
    EXPECT_EQ(stored.value(u"current_provider"_s).toString(), u"openai"_s);
}
