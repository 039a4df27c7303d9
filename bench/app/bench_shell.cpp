// Figures of the application shell, each against its baseline in the same run:
// - start-up until the tray icon is shown, against a minimal Qt 6 Widgets tray program (limit 2x);
// - idle memory with setup complete and with the first-run guide open, against the same program (limit 1.6x of its
//   resident memory); the proportional set size is printed beside it as context only: it moves with how many other
//   Qt processes on the machine map the same libraries;
// - CPU used while idle over 10 s (limit 0.5 % of one core: nothing polls);
// - time from the double-tap action to the popup being on screen (limit 50 ms).
// Needs an X server with a tray host and a window manager: run through run-shell-bench.sh.
#include "chat/popupplatform.h"
#include "chat/popupview.h"
#include "core/accessibilityhelper.h"
#include "core/appdelegate.h"
#include "core/appsettings.h"
#include "core/appstate.h"
#include "core/contextcapturer.h"
#include "core/popupwindow.h"
#include "core/requestrunner.h"
#include "core/responsewindows.h"
#include "core/tapdetector.h"
#include "core/viewfactories.h"
#include "core/windowmanager.h"
#include "desktop/credentialstore.h"
#include "desktop/platform.h"

#include "benchlimits.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QWindow>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char **environ;

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Limits of the figures, as ratios to their baselines or absolute.
constexpr double startupRatioLimit = 2.0;
constexpr double memoryRatioLimit = 1.6;
constexpr double idleCpuPercentLimit = 0.5;
constexpr double popupShownLimitMs = 50.0;
// Start-up runs per program; they alternate so that both see the same machine state.
constexpr int startupRuns = 10;
// How long a program idles before its memory is read (past the start-up work, the popup built ahead
// included), and how long the idle CPU is measured.
constexpr auto settleTime = 3000ms;
constexpr auto idleMeasureTime = 10s;
// How long the popup stays open in the popup benchmark, and how long until the next double-tap action:
// a double tap is only known once the tap interval has passed without a third tap.
constexpr auto popupReadingTime = 200ms;
constexpr auto popupAwayTime = TapDetector::tapInterval;
// The longest a program may take to show its tray icon.
constexpr auto trayTimeout = 10s;

// Whether a window of `pid` has been embedded and mapped by the tray host: a viewable window with
// that _NET_WM_PID whose parent is not the root window.
bool hasEmbeddedWindow(Display *display, ::Window window, ::Window root, Atom pidAtom, pid_t pid)
{
    ::Window rootReturn = 0;
    ::Window parent = 0;
    ::Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        const ::Window child = children[i];
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        if (window != root
            && XGetWindowProperty(display, child, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                  &data)
                == Success
            && data) {
            const bool ours = items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long *>(data)) == pid;
            XFree(data);
            XWindowAttributes attributes;
            if (ours && XGetWindowAttributes(display, child, &attributes) && attributes.map_state == IsViewable) {
                found = true;
                break;
            }
        }
        found = hasEmbeddedWindow(display, child, root, pidAtom, pid);
    }
    if (children)
        XFree(children);
    return found;
}

struct Launched
{
    pid_t pid = -1;
    double msToTray = -1;
};

// The environment of a launched program: ours, with XDG_CONFIG_HOME replaced when `configHome` is set.
std::vector<std::string> environmentWith(const QString &configHome)
{
    std::vector<std::string> entries;
    for (char **entry = environ; *entry; ++entry) {
        if (!configHome.isEmpty() && std::strncmp(*entry, "XDG_CONFIG_HOME=", 16) == 0)
            continue;
        entries.emplace_back(*entry);
    }
    if (!configHome.isEmpty())
        entries.push_back("XDG_CONFIG_HOME=" + configHome.toStdString());
    return entries;
}

Launched launchUntilTray(const char *binary, const QString &configHome = {})
{
    Display *display = XOpenDisplay(nullptr);
    Launched launched;
    if (!display)
        return launched;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const ::Window root = DefaultRootWindow(display);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>(binary), nullptr};
    std::vector<std::string> environment = environmentWith(configHome);
    std::vector<char *> envp;
    envp.reserve(environment.size() + 1);
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawn(&launched.pid, binary, &actions, nullptr, argv, envp.data()) != 0)
        launched.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    while (launched.pid > 0 && std::chrono::steady_clock::now() - start < trayTimeout) {
        if (hasEmbeddedWindow(display, root, root, pidAtom, launched.pid)) {
            launched.msToTray =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    XCloseDisplay(display);
    return launched;
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// A "Key:  <b> b" line of a file in /proc/<pid>, in MiB.
double procKilobytesAsMiB(pid_t pid, const QString &file, const QString &key)
{
    QFile status(u"/proc/%1/%2"_s.arg(pid).arg(file));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch match =
        QRegularExpression(u"(?m)^"_s + key + u":\\s+(\\d+)"_s).match(QString::fromUtf8(status.readAll()));
    return match.hasMatch() ? match.captured(1).toDouble() / 1024.0 : -1;
}

double residentMiB(pid_t pid)
{
    return procKilobytesAsMiB(pid, u"status"_s, u"VmRSS"_s);
}

// Proportional set size: shared pages counted by the share of each process using them.
double proportionalMiB(pid_t pid)
{
    return procKilobytesAsMiB(pid, u"smaps_rollup"_s, u"Pss"_s);
}

// User plus system CPU time of a process, in seconds.
double cpuSeconds(pid_t pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command name (which may hold spaces) start after the last ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Reports a figure beside its baseline; the ratio is checked against its limit once both are known.
void report(benchmark::State &state, const char *name, double value, double baseline, double limit,
            const std::string &context)
{
    state.counters[std::string("quillwright_") + name] = value;
    state.counters[std::string("baseline_") + name] = baseline;
    if (value < 0 || baseline <= 0)
        state.SkipWithError("a program did not show its tray icon");
    else
        BenchLimits::check(state, "ratio", value / baseline, limit, context);
}

void BM_StartupToTrayIcon(benchmark::State &state)
{
    for (auto _ : state) {
        double ours = 0;
        double baseline = 0;
        int failures = 0;
        for (int run = 0; run < startupRuns; ++run) {
            const Launched minimal = launchUntilTray(QW_MINIMAL_TRAY_BINARY);
            stop(minimal.pid);
            const Launched app = launchUntilTray(QW_APP_BINARY);
            stop(app.pid);
            failures += (minimal.msToTray < 0) + (app.msToTray < 0);
            baseline += minimal.msToTray;
            ours += app.msToTray;
        }
        state.SetIterationTime(ours / startupRuns / 1000.0);
        report(state, "ms", failures ? -1 : ours / startupRuns, baseline / startupRuns, startupRatioLimit,
               "start-up to tray icon");
    }
}
BENCHMARK(BM_StartupToTrayIcon)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Idle memory of the app in a configuration of its own: 0 with setup complete, 1 with the first-run guide open.
void BM_IdleMemory(benchmark::State &state)
{
    const bool firstRun = state.range(0) == 1;
    QTemporaryDir configHome;
    if (!firstRun) {
        QSettings settings(configHome.path() + u"/Quillwright/Quillwright.conf"_s, QSettings::IniFormat);
        settings.setValue(u"has_completed_onboarding"_s, true);
    }
    state.SetLabel(firstRun ? "first-run guide open" : "setup complete");
    for (auto _ : state) {
        const Launched minimal = launchUntilTray(QW_MINIMAL_TRAY_BINARY);
        const Launched app = launchUntilTray(QW_APP_BINARY, configHome.path());
        std::this_thread::sleep_for(settleTime);
        const bool started = minimal.msToTray >= 0 && app.msToTray >= 0;
        const double baseline = started ? residentMiB(minimal.pid) : -1;
        const double ours = started ? residentMiB(app.pid) : -1;
        // Context, not a figure: shared pages are split among every process that maps them.
        state.counters["quillwright_pss_MiB"] = started ? proportionalMiB(app.pid) : -1;
        state.counters["baseline_pss_MiB"] = started ? proportionalMiB(minimal.pid) : -1;
        stop(minimal.pid);
        stop(app.pid);
        report(state, "rss_MiB", ours, baseline, memoryRatioLimit,
               std::string("idle memory, ") + (firstRun ? "first-run guide open" : "setup complete"));
    }
}
BENCHMARK(BM_IdleMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleCpu(benchmark::State &state)
{
    for (auto _ : state) {
        const Launched app = launchUntilTray(QW_APP_BINARY);
        std::this_thread::sleep_for(settleTime);
        const double before = cpuSeconds(app.pid);
        std::this_thread::sleep_for(idleMeasureTime);
        const double after = cpuSeconds(app.pid);
        stop(app.pid);
        const double percent = 100.0 * (after - before) / std::chrono::duration<double>(idleMeasureTime).count();
        if (app.msToTray < 0 || before < 0 || after < 0)
            state.SkipWithError("the app did not start");
        else
            BenchLimits::check(state, "cpu_percent", percent, idleCpuPercentLimit, "idle CPU");
    }
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

// Processes events for `duration`.
void runEventLoopFor(std::chrono::milliseconds duration)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// In this process: the double-tap action (the detector's signal) until the popup's window is exposed
// on the X server, with a capture that returns at once (no other application is in front). The popup
// hosts the real chat view, and the shell has started up as the application does.
void BM_PopupShownAfterDoubleTap(benchmark::State &state)
{
    QTemporaryDir dir;
    AppSettings settings(dir.path() + u"/Quillwright.conf"_s, std::make_unique<MemoryCredentialStore>());
    AppState appState(settings);
    WindowManager manager;
    const std::unique_ptr<Platform> platform = Platform::createDefault();
    AccessibilityHelper helper(*platform);
    ContextCapturer capturer(appState, *platform, helper);
    ManagedResponseWindows responseWindows(manager);
    RequestRunner runner(appState, *platform, helper, responseWindows);
    PopupPlatform popupPlatform(*platform, capturer, runner);
    ViewFactories factories = ViewFactories::placeholders();
    factories.popup = [&popupPlatform](AppState &appState) -> QWidget * {
        auto *view = new PopupView(appState, popupPlatform, MarkdownServices{});
        popupPlatform.followPopupView(view);
        return view;
    };
    manager.setViewFactories(std::move(factories));
    AppDelegate delegate(appState, settings, manager, *platform, capturer, AppDelegate::Environment{});
    delegate.applicationDidFinishLaunching();
    runEventLoopFor(settleTime);
    double worstMs = 0;
    double totalMs = 0;
    // Until the popup has asked the X server to map it: the part of the figure spent in this process.
    double worstShownMs = 0;
    double worstPlainMs = 0;
    double totalPlainMs = 0;
    QElapsedTimer timer;
    const QMetaObject::Connection shown = QObject::connect(&delegate, &AppDelegate::popupShown, [&] {
        worstShownMs = std::max(worstShownMs, static_cast<double>(timer.nsecsElapsed()) / 1e6);
    });
    for (auto _ : state) {
        timer.start();
        Q_EMIT delegate.tapDetector().doubleTapTriggered();
        while (!(delegate.popupWindow() && delegate.popupWindow()->windowHandle()
                 && delegate.popupWindow()->windowHandle()->isExposed())
               && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        worstMs = std::max(worstMs, ms);
        totalMs += ms;
        state.SetIterationTime(ms / 1000.0);

        // The user reads the popup for a moment, then closes it and goes back to work.
        runEventLoopFor(popupReadingTime);
        delegate.closePopup();
        runEventLoopFor(popupAwayTime);

        // What the X server and the window manager take on the same machine right now: a new empty
        // window of the same kind and size, until it is exposed.
        {
            QWidget plain(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
            plain.resize(PopupWindow::defaultContentSize);
            QElapsedTimer plainTimer;
            plainTimer.start();
            plain.show();
            while (!(plain.windowHandle() && plain.windowHandle()->isExposed()) && plainTimer.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            const double plainMs = static_cast<double>(plainTimer.nsecsElapsed()) / 1e6;
            worstPlainMs = std::max(worstPlainMs, plainMs);
            totalPlainMs += plainMs;
        }
        runEventLoopFor(popupAwayTime);
    }
    QObject::disconnect(shown);
    state.counters["mean_ms"] = totalMs / static_cast<double>(state.iterations());
    state.counters["worst_shown_ms"] = worstShownMs;
    state.counters["plain_window_mean_ms"] = totalPlainMs / static_cast<double>(state.iterations());
    state.counters["plain_window_worst_ms"] = worstPlainMs;
    BenchLimits::check(state, "worst_ms", worstMs, popupShownLimitMs, "popup shown");
}
BENCHMARK(BM_PopupShownAfterDoubleTap)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return BenchLimits::runAll(&argc, argv);
}
