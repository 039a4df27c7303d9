// Typing straight after the double tap, as a new user does: the keys typed while the popup comes up
// go to its field, in order, and none reaches the editor the selection was taken from. Also the
// switch between the popup and the panel by taps, which keeps the context captured from the editor.
// A GTK editor (mousepad) and a Qt one (featherpad), the real capture, keyboard and windows.
#include "desktopfixtures.h"
#include "e2esupport.h"
#include "testserver.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString paragraph = u"Quillwright works on the text you select in any other application."_s;
const QString typedText = u"Summarize please"_s;
const QString apiKey = u"sk-e2e-typeahead-41c9-DO-NOT-LEAK"_s;

struct Editor
{
    QString name;
    QString program;
    QStringList arguments; // before the file
};

const Editor mousepad{u"mousepad"_s, u"mousepad"_s, {u"--disable-server"_s}};
const Editor featherpad{u"featherpad"_s, u"featherpad"_s, {u"--standalone"_s}};

QString run(const QStringList &args)
{
    return QString::fromUtf8(E2E::run(args.first(), args.mid(1)).out).trimmed();
}

QString clipboardText()
{
    return QString::fromUtf8(E2E::run(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s}).out);
}

QStringList visibleWindowsOf(qint64 pid)
{
    return run({u"xdotool"_s, u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(pid)})
        .split(u'\n', Qt::SkipEmptyParts);
}

QString windowName(const QString &window)
{
    return run({u"xdotool"_s, u"getwindowname"_s, window});
}

// The text of the popup's field, as a screen reader reads it.
QString popupFieldText()
{
    const QString script = qEnvironmentVariable("QW_SOURCE_DIR") + u"/tests/support/atspi.py"_s;
    const E2E::CommandResult result =
        E2E::run(u"/usr/bin/python3"_s, {script, u"--timeout"_s, u"5"_s, u"text"_s, u"Type your message..."_s});
    return result.exitCode == 0 ? QString::fromUtf8(result.out).chopped(result.out.endsWith('\n') ? 1 : 0) : QString();
}

QString atspiDump()
{
    const QString script = qEnvironmentVariable("QW_SOURCE_DIR") + u"/tests/support/atspi.py"_s;
    return QString::fromUtf8(E2E::run(u"/usr/bin/python3"_s, {script, u"dump"_s}, 30s).out);
}

class TypeAheadE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        server.setReply(u"/v1/chat/completions"_s,
                        TestServer::Reply::json(R"({"choices":[{"message":{"role":"assistant",)"
                                                R"("content":"A short summary."}}]})"));
        ASSERT_TRUE(E2E::useOpenAITestServer(server, apiKey));
        document = dir.filePath(u"note.txt"_s);
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(paragraph.toUtf8());
    }

    void TearDown() override
    {
        if (app) {
            EXPECT_FALSE(app->allOutput().contains(apiKey.toUtf8()));
            app->terminate();
        }
        if (editor.state() != QProcess::NotRunning) {
            editor.kill();
            editor.waitForFinished(3000);
        }
    }

    void startApp()
    {
        E2E::completeOnboarding();
        app = std::make_unique<E2E::AppProcess>();
        ASSERT_TRUE(app->waitForLine(u"Shift tap monitor set up."_s)) << app->allOutput().constData();
    }

    void startEditor(const Editor &which)
    {
        editor.start(which.program, which.arguments + QStringList{document});
        ASSERT_TRUE(editor.waitForStarted(5000));
        ASSERT_TRUE(E2E::waitUntil([this] { return !visibleWindowsOf(editor.processId()).isEmpty(); }, 20s));
        editorWindow = visibleWindowsOf(editor.processId()).last();
        editorTitle = windowName(editorWindow);
    }

    // The whole paragraph selected in the editor, which has the focus: the editor's own copy of its
    // selection gives the paragraph.
    void selectParagraph()
    {
        ASSERT_TRUE(E2E::focusWindow(editorWindow)) << "the editor does not get the focus";
        ASSERT_TRUE(E2E::putOnClipboard("marker"));
        ASSERT_EQ(E2E::run(u"xdotool"_s, {u"key"_s, u"--clearmodifiers"_s, u"ctrl+a"_s, u"ctrl+c"_s}).exitCode, 0);
        ASSERT_TRUE(E2E::waitUntil([] { return clipboardText() == paragraph; }, 10s))
            << "copied: " << clipboardText().toStdString();
    }

    // The editor still has the paragraph, unchanged and selected, and no dialog open.
    void expectEditorUntouched()
    {
        EXPECT_EQ(windowName(editorWindow), editorTitle) << "the editor's document changed";
        EXPECT_EQ(visibleWindowsOf(editor.processId()).size(), 1) << "a dialog of the editor opened";
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(file.readAll()), paragraph);
        ASSERT_TRUE(E2E::focusWindow(editorWindow)) << "the editor does not get the focus";
        ASSERT_TRUE(E2E::putOnClipboard("marker"));
        ASSERT_EQ(E2E::run(u"xdotool"_s, {u"key"_s, u"--clearmodifiers"_s, u"ctrl+c"_s}).exitCode, 0);
        EXPECT_TRUE(E2E::waitUntil([] { return clipboardText() == paragraph; }, 10s))
            << "the editor's selection is now: " << clipboardText().toStdString();
    }

    void closePopup()
    {
        const qsizetype before = app->lines().size();
        ASSERT_EQ(E2E::run(u"xdotool"_s, {u"key"_s, u"Escape"_s}).exitCode, 0);
        ASSERT_TRUE(E2E::waitUntil(
            [&] { return app->lines().mid(before).contains(u"Popup window fully removed from WindowManager"_s); }, 10s))
            << app->allOutput().constData();
    }

    QTemporaryDir dir;
    QString document;
    TestServer server;
    QProcess editor;
    QString editorWindow;
    QString editorTitle;
    std::unique_ptr<E2E::AppProcess> app;
};

// Double tap, then the typing starts `delay` after the second release, as one run of xdotool so
// that the delay is what the user's fingers make, whatever the load.
void doubleTapThenType(std::chrono::milliseconds delay, const QString &text,
                       std::chrono::milliseconds betweenKeys = 30ms)
{
    const QString seconds = QString::number(delay.count() / 1000.0, 'f', 3);
    const E2E::CommandResult result =
        E2E::run(u"xdotool"_s,
                 {u"keydown"_s, u"Shift_L"_s, u"keyup"_s, u"Shift_L"_s, u"sleep"_s, u"0.08"_s, u"keydown"_s,
                  u"Shift_L"_s, u"keyup"_s, u"Shift_L"_s, u"sleep"_s, seconds, u"type"_s, u"--delay"_s,
                  QString::number(betweenKeys.count()), text});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
}

} // namespace

TEST_F(TypeAheadE2E, KeysTypedRightAfterTheDoubleTapGoToThePopupAndNotTheEditor)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    for (const Editor &which : {mousepad, featherpad}) {
        SCOPED_TRACE(which.name.toStdString());
        ASSERT_NO_FATAL_FAILURE(startEditor(which));
        for (const auto delay : {100ms, 200ms, 300ms, 450ms}) {
            SCOPED_TRACE("typing " + std::to_string(delay.count()) + " ms after the second release");
            ASSERT_NO_FATAL_FAILURE(selectParagraph());
            const qsizetype before = app->lines().size();
            ASSERT_NO_FATAL_FAILURE(doubleTapThenType(delay, typedText));
            QString shown;
            EXPECT_TRUE(E2E::waitUntil(
                [&] {
                    shown = popupFieldText();
                    return shown == typedText;
                },
                20s))
                << "the field holds '" << shown.toStdString() << "'\n"
                << app->lines().mid(before).join(u'\n').toStdString();
            // The capture took the selection, and the popup was opened for it.
            EXPECT_TRUE(app->lines().mid(before).contains(u"Successfully copied text of length: "_s
                                                          + QString::number(paragraph.size())));
            ASSERT_NO_FATAL_FAILURE(closePopup());
            expectEditorUntouched();
        }
        editor.kill();
        editor.waitForFinished(3000);
    }
}

// A fast typist does not pause while the popup comes up: keys keep coming while the keyboard is
// handed over. The toolkit calls a tool window active as soon as it is shown, before the display
// has moved the focus to it; a key let go in between went to the editor and replaced its selection.
TEST_F(TypeAheadE2E, KeysTypedWithoutAPauseThroughTheHandOverAllReachThePopup)
{
    const QString longer = u"Summarize please, in three short sentences for a reader new to it"_s;
    ASSERT_NO_FATAL_FAILURE(startApp());
    for (const Editor &which : {mousepad, featherpad}) {
        SCOPED_TRACE(which.name.toStdString());
        ASSERT_NO_FATAL_FAILURE(startEditor(which));
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_NO_FATAL_FAILURE(selectParagraph());
            const qsizetype before = app->lines().size();
            ASSERT_NO_FATAL_FAILURE(doubleTapThenType(150ms, longer, 15ms));
            QString shown;
            EXPECT_TRUE(E2E::waitUntil(
                [&] {
                    shown = popupFieldText();
                    return shown == longer;
                },
                20s))
                << "the field holds '" << shown.toStdString() << "'\n"
                << app->lines().mid(before).join(u'\n').toStdString();
            ASSERT_NO_FATAL_FAILURE(closePopup());
            expectEditorUntouched();
        }
        editor.kill();
        editor.waitForFinished(3000);
    }
}

// A slow window manager: the popup is shown and the toolkit already calls it active, but the display
// has not moved the focus to it yet. Keys typed then stay held until the focus is there.
TEST_F(TypeAheadE2E, KeysTypedBeforeTheWindowManagerGivesThePopupTheFocusWaitForIt)
{
    const int windowManager = qEnvironmentVariableIntValue("QW_WM_PID");
    ASSERT_GT(windowManager, 0) << "the session names no window manager";
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(startEditor(mousepad));
    // The hold is bounded (1 s from its start); a round whose hold ran out on a slow machine proves
    // nothing and is tried again.
    const QString released = u"Keyboard released: the window did not get the focus within 1 s."_s;
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(selectParagraph());
        const qsizetype before = app->lines().size();
        const auto since = [&] { return app->lines().mid(before); };
        E2E::tapLeftShift(2);
        ASSERT_TRUE(
            E2E::waitUntil([&] { return since().contains(u"Keyboard held until the window has the focus."_s); }, 20s))
            << since().join(u'\n').toStdString();
        ::kill(static_cast<pid_t>(windowManager), SIGSTOP);
        const bool presented =
            E2E::waitUntil([&] { return since().contains(u"Initial target application: Mousepad"_s); }, 20s);
        const E2E::CommandResult typed = E2E::run(u"xdotool"_s, {u"type"_s, u"--delay"_s, u"15"_s, u"abc"_s});
        ::kill(static_cast<pid_t>(windowManager), SIGCONT);
        ASSERT_TRUE(presented) << since().join(u'\n').toStdString();
        ASSERT_EQ(typed.exitCode, 0);
        QString shown;
        const bool arrived = E2E::waitUntil(
            [&] {
                shown = popupFieldText();
                return shown == u"abc"_s;
            },
            20s);
        ASSERT_NO_FATAL_FAILURE(closePopup());
        if (since().contains(released) && !arrived) {
            // The keys went where the focus was once the hold ran out: the editor. Start afresh.
            editor.kill();
            editor.waitForFinished(3000);
            ASSERT_NO_FATAL_FAILURE(startEditor(mousepad));
            continue;
        }
        EXPECT_TRUE(arrived) << "the field holds '" << shown.toStdString() << "'\n"
                             << since().join(u'\n').toStdString();
        expectEditorUntouched();
        return;
    }
    GTEST_SKIP() << "the keyboard's hold ran out in every round: the machine is too slow to tell";
}

TEST_F(TypeAheadE2E, TapsSwitchBetweenPopupAndPanelKeepingTheCapturedSelection)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(startEditor(mousepad));
    ASSERT_NO_FATAL_FAILURE(selectParagraph());

    E2E::tapLeftShift(2);
    ASSERT_TRUE(app->waitForLine(u"Initial target application: Mousepad"_s)) << app->allOutput().constData();
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"Type your message..."_s}));
    ASSERT_TRUE(E2E::waitUntil(
        [this] {
            const QString focused = E2E::focusedWindow();
            return !focused.isEmpty() && visibleWindowsOf(app->pid()).contains(focused);
        },
        10s))
        << "the popup does not get the focus";

    // With the popup in front, a triple tap opens the panel on the same selection.
    const qsizetype before = app->lines().size();
    E2E::tapLeftShift(3);
    ASSERT_TRUE(E2E::waitUntil(
        [&] { return !app->lines().mid(before).filter(u"QuickActionsView context setup: Type=text"_s).isEmpty(); },
        20s))
        << app->allOutput().constData();
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"Standard Actions"_s}));
    const QString panelTree = atspiDump();
    EXPECT_TRUE(panelTree.contains(paragraph)) << panelTree.toStdString();
    EXPECT_FALSE(panelTree.contains(u"No content detected"_s)) << panelTree.toStdString();
    EXPECT_FALSE(app->lines().mid(before).contains(u"Own app is frontmost, clearing selection context."_s));
    EXPECT_TRUE(app->lines().mid(before).filter(u"Starting copy operation"_s).isEmpty())
        << "a new capture ran with our own window in front";

    // An action of the panel sends that selection.
    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Summarize"_s}));
    ASSERT_TRUE(server.waitForRequests(1, 20s)) << app->allOutput().constData();
    EXPECT_TRUE(E2E::openAIUserContent(server.requests().first().body).contains(paragraph));

    // From the reply window, a double tap opens the popup, aimed at the editor still.
    ASSERT_TRUE(app->waitForLine(u"Response window registered."_s, 20s)) << app->allOutput().constData();
    ASSERT_TRUE(E2E::waitUntil(
        [this] {
            const QString focused = E2E::focusedWindow();
            return !focused.isEmpty() && visibleWindowsOf(app->pid()).contains(focused);
        },
        10s))
        << "the reply window does not get the focus";
    const qsizetype beforePopup = app->lines().size();
    E2E::tapLeftShift(2);
    ASSERT_TRUE(E2E::waitUntil(
        [&] { return app->lines().mid(beforePopup).contains(u"Initial target application: Mousepad"_s); }, 20s))
        << app->allOutput().constData();
    EXPECT_TRUE(app->lines().mid(beforePopup).filter(u"Starting copy operation"_s).isEmpty());
}

TEST_F(TypeAheadE2E, AThirdTapWhileTheKeyboardIsHeldOpensThePanel)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_NO_FATAL_FAILURE(startEditor(mousepad));
    ASSERT_NO_FATAL_FAILURE(selectParagraph());
    // The third press comes 0.2 s after the second, after the copy was answered: the keyboard is
    // ours then, and the tap must still count.
    const qsizetype before = app->lines().size();
    const E2E::CommandResult taps = E2E::run(
        u"xdotool"_s,
        {u"key"_s, u"--delay"_s, u"80"_s, u"Shift_L"_s, u"Shift_L"_s, u"sleep"_s, u"0.2"_s, u"key"_s, u"Shift_L"_s});
    ASSERT_EQ(taps.exitCode, 0) << taps.err.constData();
    ASSERT_TRUE(E2E::waitUntil(
        [&] { return !app->lines().mid(before).filter(u"QuickActionsView context setup: Type=text"_s).isEmpty(); },
        20s))
        << app->allOutput().constData();
    const QStringList lines = app->lines().mid(before);
    const qsizetype held = lines.indexOf(u"Keyboard held until the window has the focus."_s);
    const qsizetype triple = lines.indexOf(u"State: secondPress -> idle (Triple Tap Action)"_s);
    ASSERT_GE(held, 0) << lines.join(u'\n').toStdString();
    EXPECT_LT(held, triple) << lines.join(u'\n').toStdString();
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"Standard Actions"_s}));
    EXPECT_TRUE(atspiDump().contains(paragraph));
    EXPECT_FALSE(lines.contains(u"Showing Main Popup Window"_s));
    // The keyboard is back with the panel: a key typed now reaches it (Escape closes it).
    ASSERT_EQ(E2E::run(u"xdotool"_s, {u"key"_s, u"Escape"_s}).exitCode, 0);
    EXPECT_TRUE(E2E::atspi({u"gone"_s, u"Standard Actions"_s}));
    expectEditorUntouched();
}
