// The capture from applications without a copy chord, against the real ones: xterm (Ctrl+C would
// interrupt its program), Emacs and gvim (Ctrl+C is no copy there). No key goes to them; what they
// selected is read from the PRIMARY selection they hold.
#include "core/accessibilityhelper.h"
#include "core/appstate.h"
#include "core/contextcapturer.h"
#include "desktop/platform.h"
#include "desktop/workspace.h"
#include "desktopfixtures.h"
#include "e2esupport.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QString primarySelection()
{
    return QString::fromUtf8(E2E::run(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"primary"_s}).out);
}

QByteArray clipboardText()
{
    return E2E::run(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s}).out;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool xdotool(const QStringList &args)
{
    return E2E::run(u"xdotool"_s, args).exitCode == 0;
}

// One of the applications, started on its own and closed at the end.
class Application
{
public:
    Application(const QString &program, const QStringList &args)
    {
        m_process.start(program, args);
        if (!m_process.waitForStarted(10'000))
            return;
        E2E::waitUntil(
            [this] {
                const E2E::CommandResult found =
                    E2E::run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(pid())}, 5s);
                const QList<QByteArray> ids = found.out.trimmed().split('\n');
                m_window = ids.last();
                return !m_window.isEmpty();
            },
            60s);
    }
    ~Application()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    qint64 pid() const { return m_process.processId(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QString window() const { return QString::fromLatin1(m_window); }
    // In front, with the keyboard focus, and the workspace sees it there.
    bool activate() const
    {
        return E2E::focusWindow(window(), 20s)
            && E2E::waitUntil(
                   [this] {
                       const auto front = E2E::desktopPlatform().workspace().frontmostApplication();
                       return front && front->pid == pid();
                   },
                   10s);
    }

private:
    QProcess m_process;
    QByteArray m_window;
};

class PrimaryCaptureTest : public ::testing::Test, public E2E::CaptureStack
{
protected:
    PrimaryCaptureTest()
        : CaptureStack(E2E::desktopPlatform())
    {}

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }

    // Captures with `application` in front and "clipboard words" on the clipboard: the selection
    // comes from PRIMARY, no key is sent, and the clipboard is untouched.
    void expectCapture(const QString &name, const QString &selected)
    {
        ASSERT_TRUE(E2E::putOnPlatformClipboard("clipboard words", u"text/plain"_s));
        const qsizetype mark = log.lines().size();
        QCoro::waitFor(capturer->captureSelectionContext());
        const QStringList lines = log.lines().mid(mark);
        EXPECT_EQ(state->lastClipboardType(), ClipboardContentType::text);
        EXPECT_EQ(state->selectedText(), selected) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines.contains(name + u" has no copy chord: reading its PRIMARY selection."_s))
            << lines.join(u'\n').toStdString();
        for (const QString &line : lines)
            EXPECT_FALSE(line.startsWith(u"Sending copy key events"_s)) << line.toStdString();
        EXPECT_EQ(clipboardText(), QByteArray("clipboard words"));
    }

    LogCapture log;
};

} // namespace

TEST_F(PrimaryCaptureTest, XTermSelectionIsTakenAndItsProgramKeepsRunning)
{
    // The program reads one line after the marker: a Ctrl+C would end it before that line.
    const QString answered = dir.filePath(u"answered.txt"_s);
    Application xterm(u"xterm"_s,
                      {u"-e"_s, u"sh"_s, u"-c"_s,
                       u"echo PrimaryMarker42; read line; echo \"$line\" > '"_s + answered + u"'; exec sleep 600"_s});
    ASSERT_FALSE(xterm.window().isEmpty());
    ASSERT_TRUE(xterm.activate());
    const std::optional<RunningApplication> front = E2E::desktopPlatform().workspace().frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->localizedName, u"XTerm"_s);
    EXPECT_EQ(KeySender::chordStyle(*front), KeySender::ChordStyle::none);

    // A double click on the marker, as the user selects in a terminal.
    ASSERT_TRUE(E2E::waitUntil(
        [&] {
            xdotool({u"mousemove"_s, u"--window"_s, xterm.window(), u"20"_s, u"8"_s, u"click"_s, u"--repeat"_s, u"2"_s,
                     u"--delay"_s, u"80"_s, u"1"_s});
            return E2E::waitUntil([] { return primarySelection() == u"PrimaryMarker42"_s; }, 2s);
        },
        20s))
        << primarySelection().toStdString();
    ASSERT_NO_FATAL_FAILURE(expectCapture(u"XTerm"_s, u"PrimaryMarker42"_s));

    // The program is still there, and reads the line typed after the capture.
    ASSERT_TRUE(xterm.activate());
    ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"40"_s, u"alive\n"_s}));
    EXPECT_TRUE(E2E::waitUntil([&] { return readFile(answered) == "alive\n"; }, 20s)) << readFile(answered).constData();
    EXPECT_TRUE(xterm.isRunning());

    // Another client holds PRIMARY: nothing is read from it, and the capture goes on with the
    // clipboard.
    ASSERT_EQ(E2E::run(u"xclip"_s, {u"-selection"_s, u"primary"_s, u"-i"_s}, 10s, "held by xclip").exitCode, 0);
    ASSERT_TRUE(E2E::waitUntil([] { return primarySelection() == u"held by xclip"_s; }, 10s));
    ASSERT_TRUE(xterm.activate());
    ASSERT_TRUE(E2E::putOnPlatformClipboard("clipboard words", u"text/plain"_s));
    QCoro::waitFor(capturer->captureSelectionContext());
    EXPECT_TRUE(log.contains(u"Error: XTerm holds no selection."_s)) << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(state->selectedText(), u"clipboard words"_s);
    EXPECT_TRUE(xterm.isRunning());
}

TEST_F(PrimaryCaptureTest, EmacsAndGvimSelectionsAreTakenExactly)
{
    struct Case
    {
        QString name; // the window class
        QString program;
        QStringList args;
        QString text;
        std::function<bool()> select;
    };
    const QString emacsFile = writeFile(u"emacs.txt"_s, "Selected in Emacs, with a comma.\nSecond line.");
    const QString gvimFile = writeFile(u"gvim.txt"_s, "Selected in gvim\twith a tab.");
    const QList<Case> cases{
        // The whole buffer as the region: C-x h.
        {u"Emacs"_s,
         u"emacs"_s,
         {u"-Q"_s, emacsFile},
         u"Selected in Emacs, with a comma.\nSecond line."_s,
         [] {
             return xdotool({u"key"_s, u"--delay"_s, u"80"_s, u"ctrl+x"_s, u"h"_s});
         }},
        // Visual mode over the line, from its start to its end.
        {u"Gvim"_s,
         u"gvim"_s,
         {u"-u"_s, u"NONE"_s, u"-f"_s, gvimFile},
         u"Selected in gvim\twith a tab."_s,
         [] {
             return xdotool({u"type"_s, u"--delay"_s, u"80"_s, u"0v$h"_s});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        Application application(c.program, c.args);
        ASSERT_FALSE(application.window().isEmpty());
        ASSERT_TRUE(application.activate());
        const std::optional<RunningApplication> front = E2E::desktopPlatform().workspace().frontmostApplication();
        ASSERT_TRUE(front);
        EXPECT_EQ(front->localizedName, c.name);
        ASSERT_TRUE(c.select());
        ASSERT_TRUE(E2E::waitUntil([&] { return primarySelection() == c.text; }, 20s))
            << primarySelection().toStdString();
        ASSERT_NO_FATAL_FAILURE(expectCapture(c.name, c.text));
        EXPECT_TRUE(application.isRunning());
    }
}
