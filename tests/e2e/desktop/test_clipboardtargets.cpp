// The user's clipboard after a capture, after a rewrite and after the app has quit: every target
// the copying application offered is offered again, with the same bytes. The clipboard is copied in
// real editors (mousepad for GTK, FeatherPad for Qt) and read back with xclip, target by target.
#include "core/accessibilityhelper.h"
#include "core/appstate.h"
#include "core/contextcapturer.h"
#include "desktop/pasteboard.h"
#include "desktop/platform.h"
#include "desktop/workspace.h"
#include "desktop/x11/x11clipboardreader.h"
#include "desktop/x11/x11clipboardserver.h"
#include "desktopfixtures.h"
#include "e2esupport.h"
#include "foundation/clock.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRect>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <poll.h>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Accents precomposed and combining, an emoji with a skin tone, a joined emoji sequence, CJK,
// Arabic, a tab and trailing spaces; no line end (editors keep a final one out of a selection).
const QByteArray userText = QStringLiteral(u"Caf\u00e9 cafe\u0301 \U0001F44B\U0001F3FD "
                                           u"\U0001F469\U0001F3FD\u200D\U0001F4BB \u6F22\u5B57\u304B\u306A "
                                           u"\u0639\u0631\u0628\u064A\tend   ")
                                .toUtf8();

// The owner's own protocol targets, which a reader cannot compare as bytes.
bool isProtocolTarget(const QByteArray &name)
{
    return name == "TARGETS" || name == "TIMESTAMP" || name == "MULTIPLE" || name == "SAVE_TARGETS" || name == "DELETE"
        || name == "INSERT_SELECTION" || name == "INSERT_PROPERTY";
}

QByteArray xclipOut(const QByteArray &target)
{
    const E2E::CommandResult result =
        E2E::run(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s, u"-t"_s, QString::fromLatin1(target)}, 10s);
    return result.exitCode == 0 ? result.out : QByteArray("<xclip failed>");
}

// The clipboard as another application reads it: every target it offers (sorted by name) with the
// bytes of each that is no protocol target.
struct ClipboardSnapshot
{
    QList<QByteArray> names;
    QList<std::pair<QByteArray, QByteArray>> data;
    bool operator==(const ClipboardSnapshot &other) const = default;
};

ClipboardSnapshot snapshot()
{
    ClipboardSnapshot result;
    for (const QByteArray &line : xclipOut("TARGETS").split('\n')) {
        if (!line.trimmed().isEmpty())
            result.names.append(line.trimmed());
    }
    std::sort(result.names.begin(), result.names.end());
    for (const QByteArray &name : std::as_const(result.names)) {
        if (!isProtocolTarget(name))
            result.data.append({name, xclipOut(name)});
    }
    return result;
}

std::string describe(const ClipboardSnapshot &snapshot)
{
    std::string text;
    for (const auto &[name, bytes] : snapshot.data)
        text += name.toStdString() + " = " + bytes.toHex(' ').left(120).toStdString() + "\n";
    return text;
}

// A text editor on a file of its own: mousepad (GTK 3) or FeatherPad (Qt).
class Editor
{
public:
    Editor(const QString &program, const QString &path)
    {
        const QStringList args =
            program == u"mousepad"_s ? QStringList{u"--disable-server"_s, path} : QStringList{u"--standalone"_s, path};
        m_process.start(program, args);
        m_process.waitForStarted(5000);
        const E2E::CommandResult found = E2E::run(
            u"xdotool"_s,
            {u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(m_process.processId())}, 30s);
        const QList<QByteArray> ids = found.out.trimmed().split('\n');
        m_window = ids.isEmpty() ? QString() : QString::fromUtf8(ids.last());
    }
    ~Editor() { kill(); }
    Editor(const Editor &) = delete;
    Editor &operator=(const Editor &) = delete;

    bool isValid() const { return !m_window.isEmpty(); }
    qint64 pid() const { return m_process.processId(); }
    bool activate() const
    {
        return E2E::focusWindow(m_window)
            && E2E::waitUntil(
                   [this] {
                       const auto front = E2E::desktopPlatform().workspace().frontmostApplication();
                       return front && front->pid == pid();
                   },
                   10s);
    }
    void keys(const QString &chord) const { E2E::run(u"xdotool"_s, {u"key"_s, u"--clearmodifiers"_s, chord}); }
    // Selects everything and copies it; true once the clipboard serves `text`.
    bool copyAll(const QByteArray &text) const
    {
        keys(u"ctrl+a"_s);
        keys(u"ctrl+c"_s);
        return E2E::waitUntil([&] { return xclipOut("UTF8_STRING") == text; }, 15s);
    }
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(3000);
    }

private:
    QProcess m_process;
    QString m_window;
};

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ClipboardTargetsTest : public ::testing::TestWithParam<QString>, public E2E::CaptureStack
{
protected:
    ClipboardTargetsTest()
        : CaptureStack(E2E::desktopPlatform())
    {}
    LogCapture log;
};

} // namespace

// The user copies in the editor under test, then captures a selection of mousepad and rewrites
// it: the clipboard serves every target of the editor again, byte for byte, after the editor has
// gone, and a real paste (mousepad reads UTF8_STRING) gives the user's text.
TEST_P(ClipboardTargetsTest, CaptureAndRewriteServeEveryTargetOfTheUsersClipboard)
{
    const QString program = GetParam();
    if (QStandardPaths::findExecutable(program).isEmpty())
        GTEST_SKIP() << program.toStdString() << " is not installed";
    auto source = std::make_unique<Editor>(program, writeFile(dir, u"source.txt"_s, userText));
    ASSERT_TRUE(source->isValid());
    ASSERT_TRUE(source->activate());
    ASSERT_TRUE(source->copyAll(userText)) << xclipOut("UTF8_STRING").toHex(' ').constData();
    const ClipboardSnapshot before = snapshot();
    ASSERT_GT(before.data.size(), 1) << describe(before);
    ASSERT_TRUE(E2E::waitUntil([] { return E2E::desktopPlatform().pasteboard().changeCount() > 0; }, 5s));

    const QString targetPath = writeFile(dir, u"target.txt"_s, "Selected words");
    Editor target(u"mousepad"_s, targetPath);
    ASSERT_TRUE(target.isValid());
    ASSERT_TRUE(target.activate());
    target.keys(u"ctrl+a"_s);
    ASSERT_TRUE(E2E::waitUntil(
        [] {
            return E2E::run(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"primary"_s}).out == "Selected words";
        },
        10s));

    QCoro::waitFor(capturer->captureSelectionContext());
    EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::text);
    EXPECT_EQ(state->selectedText(), u"Selected words"_s) << log.lines().join(u'\n').toStdString();
    // The editor the user copied in has gone: what is read now is served by us.
    source.reset();
    const ClipboardSnapshot afterCapture = snapshot();
    EXPECT_EQ(afterCapture.names, before.names);
    EXPECT_EQ(afterCapture, before) << "before:\n" << describe(before) << "after:\n" << describe(afterCapture);

    // A rewrite pastes over the selection and puts the user's clipboard back.
    const std::optional<RunningApplication> front = E2E::desktopPlatform().workspace().frontmostApplication();
    ASSERT_TRUE(front && front->pid == target.pid());
    QCoro::waitFor(helper->pasteText(u"Rewritten words"_s, front));
    EXPECT_TRUE(log.contains(u"Paste operation completed"_s)) << log.lines().join(u'\n').toStdString();
    const ClipboardSnapshot afterRewrite = snapshot();
    EXPECT_EQ(afterRewrite, before) << "before:\n" << describe(before) << "after:\n" << describe(afterRewrite);

    // A real paste of the restored clipboard after the rewritten words, saved to the file.
    target.keys(u"ctrl+End"_s);
    target.keys(u"ctrl+v"_s);
    target.keys(u"ctrl+s"_s);
    // (mousepad may end the file with a line end of its own)
    const QByteArray pasted = "Rewritten words" + userText;
    EXPECT_TRUE(
        E2E::waitUntil([&] { return fileBytes(targetPath) == pasted || fileBytes(targetPath) == pasted + '\n'; }, 15s))
        << fileBytes(targetPath).toHex(' ').constData();
}

INSTANTIATE_TEST_SUITE_P(Editors, ClipboardTargetsTest, ::testing::Values(u"mousepad"_s, u"featherpad"_s),
                         [](const ::testing::TestParamInfo<QString> &info) { return info.param.toStdString(); });

namespace {

// A clipboard manager after the freedesktop convention, as the desktop's own: it owns
// CLIPBOARD_MANAGER and, asked by the clipboard's owner to convert it to SAVE_TARGETS, reads every
// target of the clipboard, becomes the clipboard's owner with them and then answers.
class ClipboardManager
{
public:
    ClipboardManager()
        : m_server(qgetenv("DISPLAY"), {})
    {
        m_connection = xcb_connect(nullptr, nullptr);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        m_manager = atom("CLIPBOARD_MANAGER");
        m_saveTargets = atom("SAVE_TARGETS");
        xcb_set_selection_owner(m_connection, m_window, m_manager, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
        m_thread = std::thread([this] { run(); });
    }
    ~ClipboardManager()
    {
        m_stop = true;
        m_thread.join();
        xcb_disconnect(m_connection);
    }
    int saves() const { return m_saves; }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return value;
    }
    void run()
    {
        while (!m_stop) {
            pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&descriptor, 1, 50);
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST)
                    answer(*reinterpret_cast<xcb_selection_request_event_t *>(event));
                std::free(event);
            }
        }
    }
    void answer(const xcb_selection_request_event_t &request)
    {
        xcb_selection_notify_event_t notify = {};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = XCB_NONE;
        if (request.selection == m_manager && request.target == m_saveTargets) {
            const PasteboardRead read = X11ClipboardReader::read(
                qgetenv("DISPLAY"), {false, 64 * 1024 * 1024, std::chrono::milliseconds(3000)});
            if (read.isComplete() && m_server.offer(read.content.targets, std::chrono::milliseconds(2000))) {
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                    XCB_ATOM_ATOM, 32, 0, nullptr);
                notify.property = request.property;
                ++m_saves;
            }
        }
        xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&notify));
        xcb_flush(m_connection);
    }

    X11ClipboardServer m_server;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_manager = XCB_NONE;
    xcb_atom_t m_saveTargets = XCB_NONE;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_saves = 0;
    std::thread m_thread;
};

// Quits the app as a person does from the tray: a click on the icon tint2 shows for it (its one
// small window), then "Quit", the last item of the menu.
bool quitFromTray(qint64 pid)
{
    const auto windows = [pid] {
        QList<std::pair<QByteArray, QRect>> found;
        const QByteArray ids =
            E2E::run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(pid)}).out;
        for (const QByteArray &id : ids.split('\n')) {
            if (id.trimmed().isEmpty())
                continue;
            QHash<QByteArray, int> values;
            const QByteArray shell =
                E2E::run(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, QString::fromLatin1(id.trimmed())}).out;
            for (const QByteArray &pair : shell.split('\n')) {
                const QList<QByteArray> parts = pair.split('=');
                if (parts.size() == 2)
                    values.insert(parts[0], parts[1].toInt());
            }
            found.append({id.trimmed(),
                          QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"))});
        }
        return found;
    };
    std::optional<QRect> icon;
    E2E::waitUntil(
        [&] {
            for (const auto &[id, geometry] : windows()) {
                if (geometry.width() <= 64 && geometry.height() <= 64)
                    icon = geometry;
            }
            return icon.has_value();
        },
        10s);
    if (!icon)
        return false;
    const qsizetype before = windows().size();
    E2E::run(u"xdotool"_s, {u"mousemove"_s, QString::number(icon->center().x()), QString::number(icon->center().y())});
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        E2E::run(u"xdotool"_s, {u"click"_s, u"1"_s});
        opened = E2E::waitUntil([&] { return windows().size() > before; }, 2s);
    }
    if (!opened)
        return false;
    E2E::run(u"xdotool"_s, {u"key"_s, u"--delay"_s, u"50"_s, u"Down"_s, u"Down"_s, u"Down"_s, u"Return"_s});
    return true;
}

bool keeperRuns()
{
    // The kernel keeps the first 15 characters of a program's name.
    return E2E::run(u"pgrep"_s, {u"-x"_s, u"quillwright-cli"_s}).exitCode == 0;
}

} // namespace

// The app restores the user's clipboard after a capture and so owns it; it quits (SIGTERM, or the
// tray's "Quit") and the clipboard still serves every target: from the clipboard manager when one
// runs, else from quillwright-clipkeeper, which ends once another application takes the clipboard.
struct QuitCase
{
    bool withManager;
    bool fromTray;
};

class ClipboardAfterQuitTest : public ::testing::TestWithParam<QuitCase>
{};

TEST_P(ClipboardAfterQuitTest, TheUsersClipboardOutlivesTheApp)
{
    const bool withManager = GetParam().withManager;
    const bool fromTray = GetParam().fromTray;
    std::unique_ptr<ClipboardManager> manager;
    if (withManager)
        manager = std::make_unique<ClipboardManager>();
    E2E::completeOnboarding();
    auto app = std::make_unique<E2E::AppProcess>();
    ASSERT_TRUE(app->waitForLine(u"Shift tap monitor set up."_s)) << app->allOutput().constData();
    QTemporaryDir dir;
    auto source = std::make_unique<Editor>(u"mousepad"_s, writeFile(dir, u"source.txt"_s, userText));
    ASSERT_TRUE(source->isValid());
    ASSERT_TRUE(source->activate());
    ASSERT_TRUE(source->copyAll(userText));
    const ClipboardSnapshot before = snapshot();

    Editor target(u"mousepad"_s, writeFile(dir, u"target.txt"_s, "Selected words"));
    ASSERT_TRUE(target.activate());
    target.keys(u"ctrl+a"_s);
    ASSERT_TRUE(E2E::waitUntil(
        [] {
            return E2E::run(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"primary"_s}).out == "Selected words";
        },
        10s));
    E2E::tapLeftShift(2);
    ASSERT_TRUE(app->waitForLine(u"Successfully copied text of length: 14"_s, 20s)) << app->allOutput().constData();
    ASSERT_TRUE(app->waitForLine(u"Popup window registered."_s, 20s)) << app->allOutput().constData();
    source.reset();
    ASSERT_EQ(snapshot(), before) << describe(snapshot());

    QElapsedTimer quitting;
    quitting.start();
    if (fromTray) {
        ASSERT_TRUE(quitFromTray(app->pid())) << "the tray menu did not open";
        ASSERT_TRUE(app->waitForExit(10s)) << app->allOutput().constData();
        EXPECT_EQ(app->process().exitCode(), 0);
    } else {
        EXPECT_EQ(app->terminate(), 0) << app->allOutput().constData();
        const qint64 quitMs = quitting.elapsed();
        std::printf("SIGTERM to exit, clipboard handed to the %s: %lld ms\n", withManager ? "manager" : "keeper",
                    static_cast<long long>(quitMs));
        EXPECT_LT(quitMs, 2000);
    }
    if (withManager) {
        EXPECT_TRUE(app->lines().contains(u"Clipboard handed to the clipboard manager."_s))
            << app->allOutput().constData();
        EXPECT_EQ(manager->saves(), 1);
        EXPECT_FALSE(keeperRuns());
    } else {
        EXPECT_TRUE(app->lines().contains(u"Clipboard kept by quillwright-clipkeeper."_s))
            << app->allOutput().constData();
        EXPECT_TRUE(keeperRuns());
    }
    const ClipboardSnapshot afterQuit = snapshot();
    EXPECT_EQ(afterQuit, before) << "before:\n" << describe(before) << "after:\n" << describe(afterQuit);

    // Another owner takes the clipboard: a keeper ends.
    ASSERT_TRUE(E2E::putOnClipboard("someone else's words", u"UTF8_STRING"_s));
    EXPECT_TRUE(E2E::waitUntil([] { return !keeperRuns(); }, 10s));
    EXPECT_EQ(xclipOut("UTF8_STRING"), QByteArray("someone else's words"));
}

INSTANTIATE_TEST_SUITE_P(Quit, ClipboardAfterQuitTest,
                         ::testing::Values(QuitCase{false, false}, QuitCase{true, false}, QuitCase{false, true}),
                         [](const ::testing::TestParamInfo<QuitCase> &info) {
                             return std::string(info.param.fromTray ? "FromTheTray" : "BySigterm")
                                 + (info.param.withManager ? "WithClipboardManager" : "WithoutClipboardManager");
                         });

// The paste's restore waits for the paste target's own read of the text: a read by another
// application (a clipboard manager keeps every new text) or a look at the targets is no paste.
TEST(ClipboardTakenTest, OnlyTheTargetsReadOfTheTextTakesIt)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, u"paste.txt"_s, "");
    Editor target(u"mousepad"_s, path);
    ASSERT_TRUE(target.activate());
    const std::optional<RunningApplication> front = E2E::desktopPlatform().workspace().frontmostApplication();
    ASSERT_TRUE(front && front->window != 0);
    Pasteboard &pasteboard = E2E::desktopPlatform().pasteboard();
    Clock &clock = E2E::desktopPlatform().clock();

    pasteboard.setText(u"pasted words"_s);
    EXPECT_EQ(xclipOut("TARGETS").contains("UTF8_STRING"), true);
    EXPECT_EQ(xclipOut("UTF8_STRING"), QByteArray("pasted words"));
    EXPECT_FALSE(QCoro::waitFor(pasteboard.waitForTextTaken(front->window, 300ms, clock)));

    // The editor pastes: that read is the one.
    QCoro::Task<bool> taken = pasteboard.waitForTextTaken(front->window, 15s, clock);
    target.keys(u"ctrl+v"_s);
    EXPECT_TRUE(QCoro::waitFor(std::move(taken)));
    target.keys(u"ctrl+s"_s);
    EXPECT_TRUE(E2E::waitUntil([&] { return fileBytes(path).startsWith("pasted words"); }, 10s))
        << fileBytes(path).constData();
}

// xfce4-terminal reads a pasted text of several lines and holds it in its "Potentially Unsafe
// Paste" dialog until the user confirms: the rewrite's text is what the dialog holds and what runs,
// though the user's clipboard is put back while the dialog waits. On "Paste" the terminal takes the
// clipboard itself with the time of our paste keys and pastes from there: our restore kept the
// time of our paste, so the X server lets it.
TEST(ClipboardTakenTest, TerminalDialogHoldsThePastedTextNotTheUsersClipboard)
{
    if (QStandardPaths::findExecutable(u"xfce4-terminal"_s).isEmpty())
        GTEST_SKIP() << "xfce4-terminal is not installed";
    QTemporaryDir dir;
    const QByteArray userWords = "echo user > '" + dir.filePath(u"user"_s).toUtf8() + "'\n";
    ASSERT_TRUE(E2E::putOnPlatformClipboard(userWords, u"UTF8_STRING"_s));
    QProcess terminal;
    terminal.start(u"xfce4-terminal"_s,
                   {u"--disable-server"_s, u"-T"_s, u"qw-paste-target"_s, u"-e"_s, u"bash --norc --noprofile"_s});
    ASSERT_TRUE(terminal.waitForStarted(5000));
    const auto closeTerminal = qScopeGuard([&] {
        terminal.kill();
        terminal.waitForFinished(3000);
    });
    const QByteArray window =
        E2E::run(u"xdotool"_s, {u"search"_s, u"--sync"_s, u"--name"_s, u"qw-paste-target"_s}, 30s).out.trimmed();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(E2E::focusWindow(QString::fromLatin1(window.split('\n').last())));
    std::optional<RunningApplication> front;
    ASSERT_TRUE(E2E::waitUntil(
        [&] {
            front = E2E::desktopPlatform().workspace().frontmostApplication();
            return front && front->localizedName.contains(u"terminal"_s, Qt::CaseInsensitive);
        },
        10s));

    LogCapture log;
    E2E::CaptureStack stack(E2E::desktopPlatform());
    const QString rewritten =
        u"echo first > '%1'\necho second > '%2'\n"_s.arg(dir.filePath(u"one"_s), dir.filePath(u"two"_s));
    QCoro::waitFor(stack.helper->pasteText(rewritten, front));
    EXPECT_TRUE(log.contains(u"Paste operation completed"_s)) << log.lines().join(u'\n').toStdString();
    // The dialog is up with the rewritten lines; its Paste button has the focus.
    ASSERT_TRUE(E2E::waitUntil(
        [] {
            return E2E::run(u"xdotool"_s, {u"search"_s, u"--name"_s, u"Potentially Unsafe Paste"_s}).exitCode == 0;
        },
        15s));
    // While it waits, the user's clipboard is back.
    EXPECT_EQ(xclipOut("UTF8_STRING"), userWords);
    E2E::run(u"xdotool"_s, {u"key"_s, u"Return"_s});
    ASSERT_TRUE(E2E::waitUntil(
        [] {
            return E2E::run(u"xdotool"_s, {u"search"_s, u"--name"_s, u"Potentially Unsafe Paste"_s}).exitCode != 0;
        },
        15s));
    // Bash holds a bracketed paste in its line until Return.
    E2E::run(u"xdotool"_s, {u"key"_s, u"Return"_s});
    EXPECT_TRUE(E2E::waitUntil(
        [&] {
            return fileBytes(dir.filePath(u"one"_s)) == "first\n" && fileBytes(dir.filePath(u"two"_s)) == "second\n";
        },
        15s));
    EXPECT_FALSE(QFile::exists(dir.filePath(u"user"_s)));
    // The terminal ends by putting what it read (the rewrite) on the clipboard itself.
    std::printf("clipboard after the terminal's dialog: %s\n", xclipOut("UTF8_STRING").constData());
}

// A large target is served in INCR pieces after the restore, and a reader gets every byte: a
// 3 MB page under text/html beside its text.
TEST(ClipboardLargeTargetsTest, LargeTargetsAreServedWholeInPieces)
{
    QByteArray page = "<html><body>";
    for (int i = 0; page.size() < 3 * 1024 * 1024; ++i)
        page += "<p>paragraph " + QByteArray::number(i) + " caf\xc3\xa9</p>\n";
    page += "</body></html>";
    ASSERT_TRUE(E2E::putOnPlatformClipboard(page, u"text/html"_s));
    QTemporaryDir dir;
    Editor target(u"mousepad"_s, writeFile(dir, u"target.txt"_s, "Selected words"));
    ASSERT_TRUE(target.activate());
    target.keys(u"ctrl+a"_s);
    ASSERT_TRUE(E2E::waitUntil(
        [] {
            return E2E::run(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"primary"_s}).out == "Selected words";
        },
        10s));
    E2E::CaptureStack stack(E2E::desktopPlatform());
    QCoro::waitFor(stack.capturer->captureSelectionContext());
    EXPECT_EQ(stack.state->selectedText(), u"Selected words"_s);
    // xclip, the owner before, ended when the copy took the clipboard: what is read is served by us.
    const QByteArray served = xclipOut("text/html");
    EXPECT_EQ(served.size(), page.size());
    EXPECT_TRUE(served == page);
}
