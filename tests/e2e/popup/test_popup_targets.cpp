// Where a rewrite's result goes on a real desktop: into the very window its text came from, never
// into another window of the same application, and onto the clipboard, with a line in the popup,
// when that window is gone or the application takes no paste chord (xterm).
#include "desktopfixtures.h"
#include "popupe2e.h"

#include <QScopeGuard>

namespace {

// The title of an X window.
QString windowTitle(const QString &window)
{
    return QString::fromUtf8(E2E::run(u"xdotool"_s, {u"getwindowname"_s, window}).out).trimmed();
}

} // namespace

class PopupTargetE2ETest : public PopupE2ETest
{
protected:
    // A second window of the running mousepad, on a file of its own; its window id.
    QString openSecondWindow(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write("Second window words");
        file.close();
        // Handed to the running instance: the same process opens the window.
        E2E::run(u"mousepad"_s, {u"--opening-mode=window"_s, path}, 20s);
        QString second;
        E2E::waitUntil(
            [&] {
                for (const QString &window : windowsOf(mousepad.processId(), {200, 100}))
                    if (window != editorWindow)
                        second = window;
                return !second.isEmpty();
            },
            20s);
        return second;
    }
};

TEST_F(PopupTargetE2ETest, ResultGoesToTheWindowItCameFromNotTheOneClickedSince)
{
    const QString rewritten = u"Rewritten into the first window."_s;
    ASSERT_NO_FATAL_FAILURE(startHeldRewrite(rewritten, u"Shorter"_s));
    const QString secondPath = dir.path() + u"/second.txt"_s;
    const QString second = openSecondWindow(secondPath);
    ASSERT_FALSE(second.isEmpty()) << "no second mousepad window";
    // The user works in the second window of the same process while the reply is coming.
    ASSERT_TRUE(xdotool({u"mousemove"_s, u"--window"_s, second, u"100"_s, u"100"_s, u"click"_s, u"1"_s}));
    ASSERT_TRUE(E2E::focusWindow(second));
    server.release();

    ASSERT_TRUE(app->waitForLine(u"Paste operation completed"_s, 30s)) << app->allOutput().constData();
    ASSERT_TRUE(E2E::focusWindow(editorWindow));
    ASSERT_TRUE(xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+s"_s}));
    ASSERT_TRUE(E2E::waitUntil([&] { return readFile(document).startsWith(rewritten.toUtf8()); }, 10s))
        << readFile(document).constData();
    // The second window's document was not touched: mousepad marks a changed one with "*".
    EXPECT_FALSE(windowTitle(second).startsWith(u'*')) << windowTitle(second).toStdString();
    EXPECT_EQ(readFile(secondPath), QByteArray("Second window words"));
}

TEST_F(PopupTargetE2ETest, ClosedTargetWindowLeavesTheResultOnTheClipboardAndSaysSo)
{
    ASSERT_NO_FATAL_FAILURE(startHeldRewrite(u"Result for a closed window"_s, u"Shorter"_s));
    const QString second = openSecondWindow(dir.path() + u"/second.txt"_s);
    ASSERT_FALSE(second.isEmpty()) << "no second mousepad window";
    // The first window closes; its process goes on with the second.
    ASSERT_TRUE(E2E::focusWindow(editorWindow));
    ASSERT_TRUE(xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+w"_s}));
    ASSERT_TRUE(E2E::waitUntil(
        [&] {
            return !windowsOf(mousepad.processId(), {200, 100}).contains(editorWindow);
        },
        15s));
    server.release();

    ASSERT_TRUE(app->waitForLine(u"Target window was closed. Copying result to clipboard instead."_s, 20s))
        << app->allOutput().constData();
    ASSERT_TRUE(
        E2E::atspi({u"wait"_s, u"System: The Mousepad window was closed, so the result is on the clipboard."_s}))
        << app->allOutput().constData();
    EXPECT_EQ(clipboardText(), u"Result for a closed window"_s);
    EXPECT_FALSE(windowTitle(second).startsWith(u'*')) << windowTitle(second).toStdString();
    // The focus is back in the popup.
    EXPECT_FALSE(waitForActiveWindowOf(app->pid(), {300, 400}).isEmpty());
    for (const QString &line : app->lines())
        EXPECT_FALSE(line.startsWith(u"Starting paste operation"_s)) << line.toStdString();
}

// xterm has no copy or paste chord: the capture reads the PRIMARY selection, the rewrite sends no
// key, and the result waits on the clipboard.
TEST_F(PopupTargetE2ETest, XTermGetsNoKeysAndTheResultIsOnTheClipboard)
{
    server.setReply(u"/v1/chat/completions"_s, TestServer::Reply::json(openAIReply(u"Rewritten marker"_s)));
    ASSERT_NO_FATAL_FAILURE(startApp(u"openai"_s));
    ASSERT_TRUE(E2E::putOnClipboard("clipboard before"));
    const QString answered = dir.path() + u"/answered.txt"_s;
    QProcess xterm;
    xterm.start(u"xterm"_s,
                {u"-e"_s, u"sh"_s, u"-c"_s,
                 u"echo PrimaryMarker42; read line; echo \"$line\" > '"_s + answered + u"'; exec sleep 600"_s});
    ASSERT_TRUE(xterm.waitForStarted(5000));
    const auto stopXterm = qScopeGuard([&] {
        xterm.kill();
        xterm.waitForFinished(3000);
    });
    ASSERT_TRUE(E2E::waitUntil([&] { return !windowsOf(xterm.processId(), {100, 100}).isEmpty(); }, 20s));
    const QString window = windowsOf(xterm.processId(), {100, 100}).first();
    ASSERT_TRUE(E2E::focusWindow(window));
    ASSERT_TRUE(E2E::waitUntil(
        [&] {
            xdotool({u"mousemove"_s, u"--window"_s, window, u"20"_s, u"8"_s, u"click"_s, u"--repeat"_s, u"2"_s,
                     u"--delay"_s, u"80"_s, u"1"_s});
            return E2E::waitUntil([] { return primarySelection() == u"PrimaryMarker42"_s; }, 2s);
        },
        20s))
        << primarySelection().toStdString();

    ASSERT_TRUE(xdotool({u"key"_s, u"--delay"_s, u"80"_s, u"Shift_L"_s, u"Shift_L"_s}));
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"Type your message..."_s})) << app->allOutput().constData();
    ASSERT_TRUE(app->waitForLine(u"Initial target application: XTerm"_s)) << app->allOutput().constData();
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"User attached some Text."_s}));
    askForRewrite(u"Make it loud"_s);

    ASSERT_TRUE(
        E2E::atspi({u"wait"_s, u"System: Text cannot be pasted into XTerm, so the result is on the clipboard."_s}))
        << app->allOutput().constData();
    EXPECT_TRUE(app->waitForLine(u"Error: XTerm has no paste chord; the text was not pasted."_s));
    const QList<TestServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(
        requestHoldsText(requests[0],
                         u"Follow instructions of the user (return only the rewritten text, no disclaimers).\n\n\n\n"
                         u"Instructions: Make it loud\n\nOriginal Text:\nPrimaryMarker42"_s))
        << requests[0].body.constData();
    EXPECT_EQ(clipboardText(), u"Rewritten marker"_s);
    EXPECT_FALSE(waitForActiveWindowOf(app->pid(), {300, 400}).isEmpty()) << "the focus is back in the popup";
    for (const QString &line : app->lines())
        EXPECT_FALSE(line.startsWith(u"Sending copy key events"_s) || line.startsWith(u"Sending paste key events"_s))
            << line.toStdString();

    // The program in the terminal got no Ctrl+C: it still reads the line typed now.
    ASSERT_TRUE(E2E::focusWindow(window));
    ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"40"_s, u"alive\n"_s}));
    EXPECT_TRUE(E2E::waitUntil([&] { return readFile(answered) == "alive\n"; }, 20s)) << readFile(answered).constData();
    EXPECT_EQ(xterm.state(), QProcess::Running);
}
