// The user's clipboard after a capture, after a rewrite and after the app has quit: every target
// the copying application offered is offered again, with the same bytes. The clipboard is copied in
// real editors (mousepad for GTK, FeatherPad for Qt) and read back with xclip, target by target.
#include "core/accessibilityhelper.h"
#include "core/appstate.h"
#include "core/contextcapturer.h"
#include "desktop/pasteboard.h"
#include "desktop/platform.h"
#include "desktop/workspace.h"
#include "desktopfixtures.h"
#include "e2esupport.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Accents precomposed and combining, an emoji with a skin tone, a joined emoji sequence, CJK,
// Arabic, a tab and trailing spaces; no line end (editors keep a final one out of a selection).
const QByteArray kUserText = QStringLiteral(u"Caf\u00e9 cafe\u0301 \U0001F44B\U0001F3FD "
                                            u"\U0001F469\U0001F3FD\u200D\U0001F4BB \u6F22\u5B57\u304B\u306A "
                                            u"\u0639\u0631\u0628\u064A\tend   ")
                                 .toUtf8();

// The owner's own protocol targets, which a reader cannot compare as bytes.
bool isProtocolTarget(const QByteArray &name)
{
    return name == "TARGETS" || name == "TIMESTAMP" || name == "MULTIPLE" || name == "SAVE_TARGETS"
        || name == "DELETE" || name == "INSERT_SELECTION" || name == "INSERT_PROPERTY";
}

QByteArray xclipOut(const QByteArray &target)
{
    const E2E::CommandResult result = E2E::run(
        u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s, u"-t"_s, QString::fromLatin1(target)}, 10s);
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
        const QStringList args = program == u"mousepad"_s ? QStringList{u"--disable-server"_s, path}
                                                          : QStringList{u"--standalone"_s, path};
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
        return E2E::focusWindow(m_window) && E2E::waitUntil(
                                                 [this] {
                                                     const auto front =
                                                         E2E::desktopPlatform().workspace().frontmostApplication();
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
    auto source = std::make_unique<Editor>(program, writeFile(dir, u"source.txt"_s, kUserText));
    ASSERT_TRUE(source->isValid());
    ASSERT_TRUE(source->activate());
    ASSERT_TRUE(source->copyAll(kUserText)) << xclipOut("UTF8_STRING").toHex(' ').constData();
    const ClipboardSnapshot before = snapshot();
    ASSERT_GT(before.data.size(), 1) << describe(before);
    ASSERT_TRUE(E2E::waitUntil([] { return E2E::desktopPlatform().pasteboard().changeCount() > 0; }, 5s));

    const QString targetPath = writeFile(dir, u"target.txt"_s, "Selected words");
    Editor target(u"mousepad"_s, targetPath);
    ASSERT_TRUE(target.isValid());
    ASSERT_TRUE(target.activate());
    target.keys(u"ctrl+a"_s);
    ASSERT_TRUE(E2E::waitUntil(
        [] { return E2E::run(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"primary"_s}).out == "Selected words"; }, 10s));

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
    EXPECT_TRUE(E2E::waitUntil([&] { return fileBytes(targetPath) == "Rewritten words" + kUserText; }, 15s))
        << fileBytes(targetPath).toHex(' ').constData();
}

INSTANTIATE_TEST_SUITE_P(Editors, ClipboardTargetsTest, ::testing::Values(u"mousepad"_s, u"featherpad"_s),
                         [](const ::testing::TestParamInfo<QString> &info) { return info.param.toStdString(); });
