// What a popup asked for outlives it, and what it could not save it says: a rewrite whose popup
// was closed during the request still pastes, an image reply still opens its window, an export
// or image save to a full disk shows an error in front of the popup and leaves no partial file,
// and a quit in the middle of a paste leaves the user's clipboard, not the pasted text.
#include "desktopfixtures.h"
#include "popupe2e.h"

#include <QDir>
#include <QScopeGuard>
#include <QStandardPaths>

namespace {

// A small tmpfs filled to the last block, mounted for as long as this lives; or, where mounting
// is not allowed, a folder without write permission (which binds everyone but root); or, for root
// without mount rights, a folder with the immutable flag.
class UnwritableFolder
{
public:
    explicit UnwritableFolder(const QString &path)
        : m_path(path)
    {
        QDir().mkpath(path);
        if (E2E::run(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=64k"_s, u"tmpfs"_s, path}).exitCode == 0) {
            m_mounted = true;
            // Pages first, then single bytes, until not one more fits.
            QFile filler(path + u"/filler"_s);
            if (filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
                for (const qsizetype size : {qsizetype(4096), qsizetype(1)}) {
                    const QByteArray block(size, 'x');
                    while (filler.write(block) == size) {}
                }
            }
            m_ready = true;
            return;
        }
        const auto unwritable = [&] {
            QFile probe(path + u"/probe"_s);
            if (!probe.open(QIODevice::WriteOnly))
                return true;
            probe.remove();
            return false;
        };
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (unwritable()) {
            m_ready = true;
            return;
        }
        // Root without mount rights: permissions do not bind it, the immutable flag does.
        m_immutable = E2E::run(u"chattr"_s, {u"+i"_s, path}).exitCode == 0;
        m_ready = m_immutable && unwritable();
    }
    ~UnwritableFolder()
    {
        if (m_mounted)
            E2E::run(u"umount"_s, {m_path});
        if (m_immutable)
            E2E::run(u"chattr"_s, {u"-i"_s, m_path});
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    bool ready() const { return m_ready; }
    // The files in it, other than the filler.
    QStringList files() const
    {
        QStringList names = QDir(m_path).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(u"filler"_s);
        return names;
    }

private:
    QString m_path;
    bool m_mounted = false;
    bool m_immutable = false;
    bool m_ready = false;
};

// The X windows of the clients the window manager keeps, from the bottom of the stack to its top.
QStringList stackingOrder()
{
    const QString line =
        QString::fromUtf8(E2E::run(u"xprop"_s, {u"-root"_s, u"-notype"_s, u"_NET_CLIENT_LIST_STACKING"_s}).out);
    QStringList ids;
    for (const QString &id : line.mid(line.indexOf(u'#') + 1).split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const qulonglong value = id.trimmed().toULongLong(&ok, 16);
        if (ok)
            ids.append(QString::number(value));
    }
    return ids;
}

// The one visible window named `title`, or empty.
QString windowNamed(const QString &title)
{
    const auto found = E2E::run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, title});
    const QStringList ids = QString::fromUtf8(found.out).split(u'\n', Qt::SkipEmptyParts);
    return ids.size() == 1 ? ids.first() : QString();
}

} // namespace

TEST_F(PopupE2ETest, ARewriteWhosePopupClosedStillPastes)
{
    const QString rewritten = u"Quillwright pastes even after its popup has closed."_s;
    ASSERT_NO_FATAL_FAILURE(startHeldRewrite(rewritten, u"Make it shorter"_s));

    // A double tap closes the popup while the request runs.
    ASSERT_TRUE(xdotool({u"key"_s, u"--delay"_s, u"80"_s, u"Shift_L"_s, u"Shift_L"_s}));
    ASSERT_TRUE(app->waitForLine(u"PopupWindow cleanup completed."_s, 10s)) << app->allOutput().constData();
    EXPECT_TRUE(E2E::atspi({u"gone"_s, u"Type rewrite instructions..."_s}));
    server.release();

    ASSERT_TRUE(app->waitForLine(u"Paste operation completed"_s, 30s)) << app->allOutput().constData();
    ASSERT_TRUE(E2E::focusWindow(editorWindow));
    ASSERT_TRUE(xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+s"_s}));
    EXPECT_TRUE(E2E::waitUntil([&] { return readFile(document).startsWith(rewritten.toUtf8()); }, 10s))
        << readFile(document).constData();
}

TEST_F(PopupE2ETest, AnImageReplyToAClosedPopupStillOpensItsWindow)
{
    TestServer::Reply held = TestServer::Reply::json(geminiReply(u"A red square."_s, redSquare()));
    held.held = true;
    server.setReply(u"*"_s, held);
    startApp(u"gemini"_s);
    startEditorWithSelection();
    openPopup();
    typeAndReturn(u"Type your message..."_s, u"Draw a red square"_s);
    ASSERT_TRUE(E2E::waitUntil([&] { return !server.requests().isEmpty(); }, 20s)) << app->allOutput().constData();
    ASSERT_TRUE(xdotool({u"key"_s, u"--delay"_s, u"80"_s, u"Shift_L"_s, u"Shift_L"_s}));
    ASSERT_TRUE(app->waitForLine(u"PopupWindow cleanup completed."_s, 10s)) << app->allOutput().constData();
    server.release();

    ASSERT_TRUE(app->waitForLine(u"Creating response window with 1 images"_s, 20s)) << app->allOutput().constData();
    EXPECT_TRUE(E2E::atspi({u"wait"_s, u"AI Response with Images"_s}));
}

TEST_F(PopupE2ETest, SavesToAFullDiskShowAnErrorAndLeaveNoPartialFile)
{
    // The reason the system gave, from the log line that starts with `prefix`.
    const auto errorOf = [this](const QString &prefix) {
        for (const QString &line : app->lines()) {
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        }
        return QString();
    };
    server.setReply(u"*"_s, TestServer::Reply::json(geminiReply(u"A red square."_s, redSquare())));
    const QString folder = dir.path() + u"/full"_s;
    UnwritableFolder full(folder);
    if (!full.ready())
        GTEST_SKIP() << "neither a tmpfs can be mounted nor a folder made unwritable or immutable here";
    startApp(u"gemini"_s);
    startEditorWithSelection();
    openPopup();
    typeAndReturn(u"Type your message..."_s, u"Draw a red square"_s);
    ASSERT_TRUE(app->waitForLine(u"Creating response window with 1 images"_s, 20s)) << app->allOutput().constData();
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"AI Response with Images"_s}));

    const QStringList appWindows = windowsOf(app->pid(), {200, 100});
    ASSERT_GE(appWindows.size(), 2) << "the popup and the response window";
    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Save Image"_s}));
    const QString imagePath = folder + u"/square.png"_s;
    answerSaveDialog(u"Save Generated Image"_s, imagePath);
    ASSERT_TRUE(app->waitForLineContaining(u"Error saving image: "_s)) << app->allOutput().constData();
    const QString imageError =
        u"The image could not be saved to %1: %2"_s.arg(imagePath, errorOf(u"Error saving image: "_s));
    EXPECT_TRUE(E2E::atspi({u"--timeout"_s, u"10"_s, u"wait"_s, u"Error: "_s + imageError}))
        << app->allOutput().constData();
    // The error is also told in a box in front of the popup and the response window, which has the keyboard.
    ASSERT_TRUE(E2E::atspi({u"--timeout"_s, u"10"_s, u"wait"_s, imageError})) << app->allOutput().constData();
    QString box;
    ASSERT_TRUE(E2E::waitUntil([&] { return !(box = windowNamed(u"Image Not Saved"_s)).isEmpty(); }, 10s));
    ASSERT_TRUE(E2E::waitUntil([&] { return activeWindow() == box; }, 10s)) << "the box does not have the keyboard";
    const QStringList stacking = stackingOrder();
    for (const QString &window : appWindows)
        EXPECT_GT(stacking.indexOf(box), stacking.indexOf(window)) << "window " << window.toStdString();
    // The screen as the user sees it then, for a person to look at.
    const QString screenshots = qEnvironmentVariable("QW_BUILD_DIR") + u"/screenshots/e2e"_s;
    QDir().mkpath(screenshots);
    EXPECT_EQ(E2E::run(u"import"_s, {u"-window"_s, u"root"_s, screenshots + u"/save-failure-in-front.png"_s}).exitCode,
              0);
    // Return closes it; the popup's field has the keys again.
    ASSERT_TRUE(xdotool({u"key"_s, u"Return"_s}));
    ASSERT_TRUE(E2E::atspi({u"gone"_s, imageError})) << app->allOutput().constData();
    EXPECT_TRUE(E2E::atspi({u"focused"_s, u"Type your message..."_s}));
    ASSERT_FALSE(waitForActiveWindowOf(app->pid(), {300, 400}).isEmpty());
    ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"40"_s, u"after the box"_s}));
    EXPECT_TRUE(E2E::atspi({u"shows"_s, u"after the box"_s})) << "the typed keys did not reach the popup's field";

    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Export"_s}));
    const QString exportPath = folder + u"/conversation.txt"_s;
    answerSaveDialog(u"Choose where to save the conversation"_s, exportPath);
    ASSERT_TRUE(app->waitForLineContaining(u"Error saving conversation: "_s)) << app->allOutput().constData();
    EXPECT_TRUE(E2E::atspi({u"--timeout"_s, u"10"_s, u"wait"_s,
                            u"Error: The conversation could not be saved to %1: %2"_s.arg(
                                exportPath, errorOf(u"Error saving conversation: "_s))}))
        << app->allOutput().constData();
    EXPECT_EQ(full.files(), QStringList()) << "no partial file is left";
    for (const QString &line : app->lines())
        EXPECT_FALSE(line.startsWith(u"Image successfully saved"_s)) << line.toStdString();
}

// A quit that comes while a rewrite's paste has its text on the clipboard: what stays on the
// clipboard after the app has gone is the user's own content, every target of it, not the text
// being pasted. The paste is held where it waits for the target to take the text (a debugger
// stops the app there, as a slow target would keep it waiting), and the app gets its SIGTERM then.
TEST_F(PopupE2ETest, AQuitDuringAPasteLeavesTheUsersClipboard)
{
    const QString gdb = QStandardPaths::findExecutable(u"gdb"_s);
    if (gdb.isEmpty())
        GTEST_SKIP() << "gdb is not installed";
    const QByteArray usersPage = "<p>The <b>user's</b> own words, copied before the rewrite.</p>";
    TestServer::Reply held = TestServer::Reply::json(openAIReply(u"The rewritten paragraph."_s));
    held.held = true;
    server.setReply(u"/v1/chat/completions"_s, held);
    ASSERT_NO_FATAL_FAILURE(startApp(u"openai"_s));
    ASSERT_TRUE(E2E::putOnClipboard(usersPage, u"text/html"_s));
    ASSERT_NO_FATAL_FAILURE(startEditorWithSelection());
    ASSERT_NO_FATAL_FAILURE(openPopup());
    ASSERT_NO_FATAL_FAILURE(askForRewrite(u"Make it shorter"_s));
    ASSERT_TRUE(server.waitForRequests(1, 20s)) << app->allOutput().constData();

    // The debugger holds the app at the start of the wait for the target's read.
    QProcess debugger;
    debugger.setProcessChannelMode(QProcess::MergedChannels);
    debugger.start(gdb,
                   {u"-q"_s, u"-nx"_s, u"-iex"_s, u"set pagination off"_s, u"-iex"_s, u"set confirm off"_s, u"-ex"_s,
                    u"handle SIGPIPE SIGCHLD SIGUSR1 SIGUSR2 SIGALRM nostop noprint pass"_s, u"-ex"_s,
                    u"break QtPasteboard::waitForTextTaken"_s, u"-ex"_s, u"continue"_s, u"-p"_s,
                    QString::number(app->pid())});
    QByteArray debuggerOutput;
    const auto debuggerSays = [&](const QByteArray &text) {
        return E2E::waitUntil(
            [&] {
                debuggerOutput += debugger.readAll();
                return debuggerOutput.contains(text);
            },
            60s);
    };
    const auto endDebugger = qScopeGuard([&] {
        debugger.closeWriteChannel();
        if (!debugger.waitForFinished(10000))
            debugger.kill();
    });
    ASSERT_TRUE(debuggerSays("Continuing.")) << debuggerOutput.constData();
    server.release();
    ASSERT_TRUE(debuggerSays("hit Breakpoint 1")) << debuggerOutput.constData() << app->allOutput().constData();
    // The app told it pasted: the rewrite's text is on the clipboard now.
    ASSERT_TRUE(app->waitForLine(u"Waiting 0.3 seconds for paste operation to complete..."_s, 10s))
        << app->allOutput().constData();
    EXPECT_FALSE(app->lines().contains(u"Restored original clipboard content"_s));

    debugger.write("delete\nsignal SIGTERM\n");
    ASSERT_TRUE(app->waitForExit(20s)) << debuggerOutput.constData() << app->allOutput().constData();
    EXPECT_EQ(app->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->process().exitCode(), 0);
    const QStringList lines = app->lines();
    EXPECT_TRUE(lines.contains(u"Restored original clipboard content before quitting"_s))
        << app->allOutput().constData();
    EXPECT_FALSE(lines.contains(u"Paste operation completed"_s)) << "the paste ended before the quit";
    EXPECT_TRUE(lines.contains(u"Clipboard kept by quillwright-clipkeeper."_s)
                || lines.contains(u"Clipboard handed to the clipboard manager."_s))
        << app->allOutput().constData();

    // Every target of the user's clipboard, and no text target of the rewrite.
    const auto xclipOut = [](const QString &target) {
        const E2E::CommandResult read =
            E2E::run(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s, u"-t"_s, target}, 10s);
        return read.exitCode == 0 ? read.out : QByteArray("<xclip failed>");
    };
    EXPECT_EQ(xclipOut(u"text/html"_s), usersPage);
    const QByteArray targets = xclipOut(u"TARGETS"_s);
    EXPECT_TRUE(targets.contains("text/html")) << targets.constData();
    EXPECT_FALSE(targets.contains("UTF8_STRING")) << targets.constData();
    EXPECT_NE(xclipOut(u"UTF8_STRING"_s), QByteArray("The rewritten paragraph."));

    // Another owner takes the clipboard: the keeper, if one runs, ends.
    ASSERT_TRUE(E2E::putOnClipboard("someone else's words", u"UTF8_STRING"_s));
}
