// The shell on a real X server: the Shift taps through XInput2, the floating windows under openbox,
// the tray icon in tint2 with its menu, the reset alert and quitting.
#include "e2esupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRect>
#include <QRegularExpression>

#include <memory>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct OnScreen
{
    QString id;
    QRect geometry;
};

// The viewable top-level windows of a process, with their geometry on the root window.
QList<OnScreen> visibleWindows(qint64 pid)
{
    QList<OnScreen> windows;
    const E2E::CommandResult search =
        E2E::run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(pid)});
    for (const QByteArray &line : search.out.split('\n')) {
        const QString id = QString::fromUtf8(line.trimmed());
        if (id.isEmpty())
            continue;
        const E2E::CommandResult shell = E2E::run(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, id});
        QHash<QString, int> values;
        for (const QByteArray &pair : shell.out.split('\n')) {
            const QList<QByteArray> parts = pair.split('=');
            if (parts.size() == 2)
                values.insert(QString::fromUtf8(parts[0]), parts[1].toInt());
        }
        windows.append(
            {id,
             QRect(values.value(u"X"_s), values.value(u"Y"_s), values.value(u"WIDTH"_s), values.value(u"HEIGHT"_s))});
    }
    return windows;
}

std::optional<OnScreen> windowOfSize(qint64 pid, QSize size)
{
    for (const OnScreen &window : visibleWindows(pid)) {
        if (window.geometry.size() == size)
            return window;
    }
    return std::nullopt;
}

// The tray icon: the small window tint2 embedded for us.
std::optional<OnScreen> trayIcon(qint64 pid)
{
    for (const OnScreen &window : visibleWindows(pid)) {
        if (window.geometry.width() <= 64 && window.geometry.height() <= 64)
            return window;
    }
    return std::nullopt;
}

void keys(const QStringList &names)
{
    // 0.1 s between the presses, as a quick tap.
    E2E::run(u"xdotool"_s, QStringList{u"key"_s, u"--delay"_s, u"100"_s} + names);
}

// Taps the key of `keysym` through XTEST, alone: xdotool adds Shift_L to a Shift_R tap.
void tapKey(unsigned long keysym, int times)
{
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const KeyCode keycode = XKeysymToKeycode(display, keysym);
    // The X server itself spaces the taps 0.1 s apart (the delay of a fake event), however busy
    // this process is.
    constexpr unsigned long tapSpacingMs = 100;
    for (int i = 0; i < times; ++i) {
        XTestFakeKeyEvent(display, keycode, True, i == 0 ? CurrentTime : tapSpacingMs);
        XTestFakeKeyEvent(display, keycode, False, CurrentTime);
    }
    XSync(display, False);
    XCloseDisplay(display);
}

void movePointer(int x, int y)
{
    E2E::run(u"xdotool"_s, {u"mousemove"_s, QString::number(x), QString::number(y)});
}

qint64 residentKiB(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression rss(u"VmRSS:\\s+(\\d+)"_s);
    const QRegularExpressionMatch match = rss.match(QString::fromUtf8(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

class ShellE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        E2E::completeOnboarding();
        app = std::make_unique<E2E::AppProcess>();
        ASSERT_TRUE(app->waitForLine(u"Shift tap monitor set up."_s)) << app->allOutput().constData();
        ASSERT_TRUE(E2E::waitUntil([&] { return trayIcon(app->pid()).has_value(); }, 10s)) << "no tray icon";
    }
    void TearDown() override
    {
        if (app->process().state() != QProcess::NotRunning) {
            EXPECT_EQ(app->terminate(), 0) << app->allOutput().constData();
        }
        app.reset();
    }

    int count(const QString &line) const { return static_cast<int>(app->lines().count(line)); }
    bool waitForCount(const QString &line, int n, std::chrono::milliseconds timeout = 5s)
    {
        return E2E::waitUntil([&] { return count(line) >= n; }, timeout);
    }

    // Clicks the icon in tint2 and picks the menu item at `index` (0 Settings, 1 Reset App, 2 Quit)
    // with the keyboard: a popup menu is not part of the accessibility tree.
    void chooseFromTrayMenu(int index)
    {
        const std::optional<OnScreen> icon = trayIcon(app->pid());
        ASSERT_TRUE(icon);
        const qsizetype windowsBefore = visibleWindows(app->pid()).size();
        const QPoint centre = icon->geometry.center();
        movePointer(centre.x(), centre.y());
        // A click that lands while another of our windows is still being mapped can go unanswered.
        bool opened = false;
        for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
            E2E::run(u"xdotool"_s, {u"click"_s, u"1"_s});
            opened = E2E::waitUntil([&] { return visibleWindows(app->pid()).size() > windowsBefore; }, 2s);
        }
        ASSERT_TRUE(opened) << "the tray menu did not open";
        QStringList keys{u"key"_s, u"--delay"_s, u"50"_s};
        for (int i = 0; i <= index; ++i)
            keys.append(u"Down"_s);
        keys.append(u"Return"_s);
        E2E::run(u"xdotool"_s, keys);
    }

    std::unique_ptr<E2E::AppProcess> app;
};

const QString popupRegistered = u"Popup window registered."_s;
const QString popupRemoved = u"Popup window fully removed from WindowManager"_s;
const QString pressIgnored = u"Left Shift press ignored: one of our own windows has the focus."_s;

} // namespace

TEST_F(ShellE2E, ShiftTapsOpenAndCloseThePopupAndThePanelAroundThePointer)
{
    movePointer(800, 500);
    // Started before the taps: however late xdotool returns, the second press comes 0.1 s after the
    // first, and the double tap waits out the whole tap window after it.
    QElapsedTimer sinceTaps;
    sinceTaps.start();
    keys({u"Shift_L"_s, u"Shift_L"_s});
    ASSERT_TRUE(waitForCount(popupRegistered, 1)) << app->allOutput().constData();
    EXPECT_GE(sinceTaps.elapsed(), 100 + 350);
    const QStringList lines = app->lines();
    const qsizetype timedOut = lines.indexOf(u"State: secondPress timed out -> idle (Double Tap Action)"_s);
    ASSERT_GE(timedOut, 0);
    EXPECT_EQ(lines.mid(timedOut + 1, 3),
              (QStringList{u"ACTION: Double-Tap Triggered"_s, u"Toggle: No existing Popup Window found."_s,
                           u"Showing Main Popup Window"_s}));
    std::optional<OnScreen> popup;
    ASSERT_TRUE(E2E::waitUntil([&] { return (popup = windowOfSize(app->pid(), {400, 500})).has_value(); }, 5s));
    EXPECT_EQ(popup->geometry.topLeft(), QPoint(600, 250));

    keys({u"Shift_L"_s, u"Shift_L"_s});
    ASSERT_TRUE(waitForCount(popupRemoved, 1)) << app->allOutput().constData();
    EXPECT_TRUE(E2E::waitUntil([&] { return !windowOfSize(app->pid(), {400, 500}); }, 5s));

    // The right Shift key, and the left one pressed in a chord with other keys, count for nothing.
    const int pressesBefore = count(u"State: idle -> firstPress"_s);
    tapKey(XK_Shift_R, 2);
    E2E::run(u"xdotool"_s,
             {u"keydown"_s, u"Shift_L"_s, u"key"_s, u"Control_L"_s, u"Alt_L"_s, u"keyup"_s, u"Shift_L"_s});
    E2E::run(u"xdotool"_s, {u"key"_s, u"--delay"_s, u"100"_s, u"ctrl+shift+c"_s, u"ctrl+shift+c"_s});
    // A held key repeats for nothing: one tap.
    E2E::run(u"xdotool"_s, {u"keydown"_s, u"Shift_L"_s, u"sleep"_s, u"1.2"_s, u"keyup"_s, u"Shift_L"_s});
    ASSERT_TRUE(waitForCount(u"State: firstPress timed out -> idle"_s, 1)) << app->allOutput().constData();
    EXPECT_EQ(count(u"State: idle -> firstPress"_s), pressesBefore + 1) << app->allOutput().constData();
    EXPECT_EQ(count(u"State: firstPress -> secondPress"_s), 2);

    // Popup open, then a triple tap: the panel opens and the popup closes.
    movePointer(400, 300);
    keys({u"Shift_L"_s, u"Shift_L"_s});
    ASSERT_TRUE(waitForCount(popupRegistered, 2));
    keys({u"Shift_L"_s, u"Shift_L"_s, u"Shift_L"_s});
    ASSERT_TRUE(app->waitForLine(u"Quick Actions window registered."_s)) << app->allOutput().constData();
    EXPECT_EQ(count(popupRemoved), 2);
    std::optional<OnScreen> panel;
    ASSERT_TRUE(E2E::waitUntil([&] { return (panel = windowOfSize(app->pid(), {350, 250})).has_value(); }, 5s));
    EXPECT_EQ(panel->geometry.topLeft(), QPoint(400 - 175, 300 - 125));
    EXPECT_FALSE(windowOfSize(app->pid(), {400, 500}));
}

TEST_F(ShellE2E, PopupMovesResizesWithinItsLimitsAndClosesByItsControl)
{
    movePointer(800, 500);
    keys({u"Shift_L"_s, u"Shift_L"_s});
    ASSERT_TRUE(waitForCount(popupRegistered, 1));
    std::optional<OnScreen> popup;
    ASSERT_TRUE(E2E::waitUntil([&] { return (popup = windowOfSize(app->pid(), {400, 500})).has_value(); }, 5s));
    const QString id = popup->id;
    const auto geometry = [&] {
        for (const OnScreen &window : visibleWindows(app->pid())) {
            if (window.id == id)
                return window.geometry;
        }
        return QRect();
    };
    const auto drag = [](QPoint from, QPoint to) {
        // The pace of a hand's drag, not a wait for anything: what the drag does is waited for below.
        movePointer(from.x(), from.y());
        E2E::run(u"xdotool"_s, {u"mousedown"_s, u"1"_s});
        E2E::spin(100ms);
        for (int step = 1; step <= 5; ++step) {
            const QPoint at = from + (to - from) * step / 5;
            movePointer(at.x(), at.y());
            E2E::spin(50ms);
        }
        E2E::run(u"xdotool"_s, {u"mouseup"_s, u"1"_s});
    };

    // Dragged by its background (the strip at the top, away from the close control).
    drag({800, 262}, {900, 362});
    EXPECT_TRUE(E2E::waitUntil([&] { return geometry() == QRect(700, 350, 400, 500); }, 3s)) << qPrintable(
        u"%1,%2 %3x%4"_s.arg(geometry().x()).arg(geometry().y()).arg(geometry().width()).arg(geometry().height()));

    // Resized from its bottom-right corner; never below 300 x 400.
    drag({1098, 848}, {1198, 948});
    EXPECT_TRUE(E2E::waitUntil([&] { return geometry().size() == QSize(500, 600); }, 3s))
        << geometry().width() << "x" << geometry().height();
    drag({1198, 948}, {800, 500});
    EXPECT_TRUE(E2E::waitUntil([&] { return geometry().size() == QSize(300, 400); }, 3s))
        << geometry().width() << "x" << geometry().height();

    ASSERT_TRUE(E2E::atspi({u"press"_s, u"Close"_s}));
    ASSERT_TRUE(waitForCount(popupRemoved, 1)) << app->allOutput().constData();
    const QStringList lines = app->lines();
    const qsizetype closed = lines.indexOf(u"PopupWindow close() called."_s);
    ASSERT_GE(closed, 0);
    EXPECT_EQ(lines.mid(closed, 6),
              (QStringList{u"PopupWindow close() called."_s, u"🚪 WindowManager.windowWillClose - "_s,
                           u"Starting removal of Popup window from WindowManager"_s, u"PopupWindow cleanup started."_s,
                           u"PopupWindow cleanup completed."_s, popupRemoved}));
    EXPECT_TRUE(E2E::waitUntil([&] { return geometry().isNull(); }, 3s));
}

TEST_F(ShellE2E, SettingsFromTheTrayMenuOpensOneWindow)
{
    chooseFromTrayMenu(0);
    ASSERT_TRUE(app->waitForLine(u"Creating new Settings window."_s)) << app->allOutput().constData();
    ASSERT_TRUE(app->waitForLine(u"Settings window registered."_s));
    ASSERT_TRUE(E2E::waitUntil(
        [&] {
            return !E2E::run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Settings$"_s})
                        .out.isEmpty();
        },
        5s));

    chooseFromTrayMenu(0);
    ASSERT_TRUE(app->waitForLine(u"Settings window already exists and is visible. Activating."_s));
    EXPECT_EQ(count(u"Creating new Settings window."_s), 1);
    const E2E::CommandResult settings =
        E2E::run(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Settings$"_s});
    const QList<QByteArray> settingsWindows = settings.out.trimmed().split('\n');
    EXPECT_EQ(settingsWindows.size(), 1);

    // Keys typed into our own window are not taps.
    ASSERT_TRUE(E2E::focusWindow(QString::fromUtf8(settingsWindows.first())));
    const int ignoredBefore = count(pressIgnored);
    keys({u"Shift_L"_s, u"Shift_L"_s});
    // Each press is logged as left out once it is handled; a tap that counted would be logged at
    // its release, which comes before the next press.
    ASSERT_TRUE(E2E::waitUntil([&] { return count(pressIgnored) == ignoredBefore + 2; }, 10s))
        << app->allOutput().constData();
    EXPECT_EQ(count(u"State: idle -> firstPress"_s), 0) << app->allOutput().constData();
}

TEST_F(ShellE2E, ResetAppShowsItsAlertAndLeavesANewTrayIcon)
{
    const QString oldIcon = trayIcon(app->pid())->id;
    chooseFromTrayMenu(1);
    ASSERT_TRUE(E2E::atspi({u"--timeout"_s, u"15"_s, u"wait"_s, u"App Reset Complete"_s}))
        << app->allOutput().constData();
    EXPECT_TRUE(E2E::atspi({u"wait"_s, u"The app has been reset. Please restart if necessary."_s}));
    ASSERT_TRUE(E2E::atspi({u"press"_s, u"OK"_s}));
    EXPECT_TRUE(E2E::atspi({u"gone"_s, u"App Reset Complete"_s}));

    std::optional<OnScreen> icon;
    ASSERT_TRUE(E2E::waitUntil([&] { return (icon = trayIcon(app->pid())).has_value(); }, 10s));
    EXPECT_NE(icon->id, oldIcon);
    // The new icon carries the menu.
    chooseFromTrayMenu(0);
    EXPECT_TRUE(app->waitForLine(u"Creating new Settings window."_s));
}

TEST_F(ShellE2E, QuitClosesEveryWindowAndExitsCleanly)
{
    movePointer(800, 500);
    keys({u"Shift_L"_s, u"Shift_L"_s});
    ASSERT_TRUE(waitForCount(popupRegistered, 1));
    chooseFromTrayMenu(0);
    ASSERT_TRUE(app->waitForLine(u"Settings window registered."_s));

    chooseFromTrayMenu(2);
    ASSERT_TRUE(app->waitForExit(10s));
    EXPECT_EQ(app->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->process().exitCode(), 0);
    const QStringList lines = app->lines();
    const qsizetype start = lines.indexOf(u"Cleaning up all managed windows..."_s);
    ASSERT_GE(start, 0) << app->allOutput().constData();
    EXPECT_EQ(
        lines.mid(start),
        (QStringList{u"Cleaning up all managed windows..."_s, u"PopupWindow close() called."_s,
                     u"All window references cleared."_s, u"Quillwright terminated."_s, u"AppDelegate deinit."_s}));
}

TEST_F(ShellE2E, SigtermRunsTheSameTermination)
{
    movePointer(800, 500);
    keys({u"Shift_L"_s, u"Shift_L"_s, u"Shift_L"_s});
    ASSERT_TRUE(app->waitForLine(u"Quick Actions window registered."_s));
    EXPECT_EQ(app->terminate(), 0);
    const QStringList lines = app->lines();
    const qsizetype start = lines.indexOf(u"Cleaning up all managed windows..."_s);
    ASSERT_GE(start, 0) << app->allOutput().constData();
    EXPECT_EQ(lines.mid(start, 3),
              (QStringList{u"Cleaning up all managed windows..."_s, u"QuickActionsWindow close() called."_s,
                           u"All window references cleared."_s}));
}

TEST_F(ShellE2E, FiftyPopupCyclesDoNotGrowTheResidentMemory)
{
    // How much the resident memory may grow over the cycles.
    constexpr qint64 allowedGrowthKiB = 5 * 1024;
    constexpr int cycles = 50;
    movePointer(800, 500);
    const auto cycle = [&](int n) {
        keys({u"Shift_L"_s, u"Shift_L"_s});
        if (!waitForCount(popupRegistered, n))
            return false;
        keys({u"Shift_L"_s, u"Shift_L"_s});
        return waitForCount(popupRemoved, n);
    };
    // The first cycle loads what any popup needs once (fonts, style, plugins).
    ASSERT_TRUE(cycle(1));
    // Measured once the window has gone from the screen.
    ASSERT_TRUE(E2E::waitUntil([&] { return !windowOfSize(app->pid(), {400, 500}); }, 5s));
    const qint64 before = residentKiB(app->pid());
    for (int n = 2; n <= cycles + 1; ++n)
        ASSERT_TRUE(cycle(n)) << "cycle " << n << "\n" << app->allOutput().constData();
    ASSERT_TRUE(E2E::waitUntil([&] { return !windowOfSize(app->pid(), {400, 500}); }, 5s));
    const qint64 after = residentKiB(app->pid());
    ASSERT_GT(before, 0);
    std::printf("RSS after warm-up: %lld KiB, after %d cycles: %lld KiB (growth %lld KiB)\n",
                static_cast<long long>(before), cycles, static_cast<long long>(after),
                static_cast<long long>(after - before));
    EXPECT_LT(after - before, allowedGrowthKiB);
}
