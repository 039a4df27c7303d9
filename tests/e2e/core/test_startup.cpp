#include "e2esupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The real binary starts in a desktop session, prints its start-up lines and ends cleanly on
// SIGTERM and SIGINT, the way a session manager or a terminal stops it.
TEST(StartupTest, StartsAndExitsCleanlyOnTerminationSignals)
{
    for (int signalNumber : {SIGTERM, SIGINT}) {
        E2E::AppProcess app;
        ASSERT_TRUE(app.waitForLine(u"Warning: No API keys configured."_s)) << app.allOutput().constData();
        // The key watching's check is on record, before the monitor's own line.
        ASSERT_TRUE(app.waitForLine(u"Shift tap monitor set up."_s)) << app.allOutput().constData();
        const QStringList lines = app.lines();
        EXPECT_LT(lines.indexOf(u"Accessibility permissions enabled: true"_s),
                  lines.indexOf(u"Shift tap monitor set up."_s));
        EXPECT_GE(lines.indexOf(u"Accessibility permissions enabled: true"_s), 0);
        ::kill(static_cast<pid_t>(app.pid()), signalNumber);
        ASSERT_TRUE(app.waitForExit(15s)) << "signal " << signalNumber;
        EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.process().exitCode(), 0);
        EXPECT_TRUE(app.waitForLine(u"Quillwright terminated."_s, 2s));
    }
}

// One app per session: a second start says so and leaves; the first keeps running and answering
// the taps alone, and a start after it has ended runs again.
TEST(StartupTest, SecondStartLeavesTheRunningAppAlone)
{
    auto first = std::make_unique<E2E::AppProcess>();
    ASSERT_TRUE(first->waitForLine(u"Shift tap monitor set up."_s)) << first->allOutput().constData();
    const QStringList firstLines = first->lines();

    E2E::AppProcess second;
    EXPECT_TRUE(second.waitForLine(u"Quillwright is already running."_s)) << second.allOutput().constData();
    ASSERT_TRUE(second.waitForExit(15s)) << second.allOutput().constData();
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_EQ(second.lines(), QStringList{u"Quillwright is already running."_s}) << second.allOutput().constData();

    EXPECT_EQ(first->process().state(), QProcess::Running);
    // The two starts share only a lock file, so nothing marks the moment a stray effect on the first
    // would have shown (and its onboarding window keeps taps from it as a marker): watched for a
    // while instead.
    constexpr auto strayEffectWatch = 500ms;
    E2E::spin(strayEffectWatch);
    EXPECT_EQ(first->lines(), firstLines); // nothing happened to it
    EXPECT_EQ(first->terminate(), 0);
    first.reset();

    E2E::AppProcess third;
    EXPECT_TRUE(third.waitForLine(u"Shift tap monitor set up."_s)) << third.allOutput().constData();
    EXPECT_EQ(third.terminate(), 0);
}

namespace {
// The windows a process shows that are no larger than a tray icon.
int smallWindowsOf(qint64 pid)
{
    int count = 0;
    const E2E::CommandResult search =
        E2E::run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(pid)});
    for (const QByteArray &line : search.out.split('\n')) {
        const QString id = QString::fromUtf8(line.trimmed());
        if (id.isEmpty())
            continue;
        const QByteArray shell = E2E::run(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, id}).out;
        int width = 0;
        int height = 0;
        for (const QByteArray &pair : shell.split('\n')) {
            if (pair.startsWith("WIDTH="))
                width = pair.mid(6).toInt();
            if (pair.startsWith("HEIGHT="))
                height = pair.mid(7).toInt();
        }
        count += width > 0 && width <= 64 && height > 0 && height <= 64 ? 1 : 0;
    }
    return count;
}
} // namespace

// One app per display: a second start with a runtime folder of its own (so another lock file) finds the
// display taken, shows a note that says so, and leaves when the note is closed; it never puts up a tray
// icon of its own, and the first keeps its one.
TEST(StartupTest, SecondStartWithAnotherRuntimeFolderLeavesWithANoteOnScreen)
{
    E2E::completeOnboarding();
    E2E::AppProcess first;
    ASSERT_TRUE(first.waitForLine(u"Shift tap monitor set up."_s)) << first.allOutput().constData();
    ASSERT_TRUE(E2E::waitUntil([&] { return smallWindowsOf(first.pid()) == 1; }, 10s)) << "no tray icon";

    QTemporaryDir otherRuntime;
    ASSERT_TRUE(otherRuntime.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_RUNTIME_DIR"_s, otherRuntime.path());
    E2E::AppProcess second({}, env);
    EXPECT_TRUE(second.waitForLine(u"Quillwright is already running."_s)) << second.allOutput().constData();
    // The note is on screen, in front: Return closes it, as a person would.
    ASSERT_TRUE(E2E::atspi({u"wait"_s, u"Quillwright is already running."_s})) << second.allOutput().constData();
    EXPECT_EQ(smallWindowsOf(second.pid()), 0);
    ASSERT_TRUE(E2E::run(u"xdotool"_s, {u"key"_s, u"Return"_s}).exitCode == 0);
    ASSERT_TRUE(second.waitForExit(15s)) << second.allOutput().constData();
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_EQ(second.lines(), QStringList{u"Quillwright is already running."_s}) << second.allOutput().constData();

    EXPECT_EQ(first.process().state(), QProcess::Running);
    EXPECT_EQ(smallWindowsOf(first.pid()), 1);
    EXPECT_EQ(first.terminate(), 0);
}
