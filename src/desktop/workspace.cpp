/*
 * Shared identity logic for Workspace, matching by process id with window ids as the fallback,
 * plus defaults for the overridable readers.
 */
#include "workspace.h"

#include <QCoreApplication>
#include <QGuiApplication>

Workspace::~Workspace() = default;

bool Workspace::isOwnApplication(const RunningApplication &application)
{
    if (application.pid != 0)
        return application.pid == QCoreApplication::applicationPid();
    // A window that does not name its process: compare the identifiers we go by.
    return !application.bundleIdentifier.isEmpty()
        && (application.bundleIdentifier == QGuiApplication::desktopFileName()
            || application.bundleIdentifier == QCoreApplication::applicationName());
}

RunningApplication Workspace::ownApplication(quint64 window)
{
    RunningApplication own;
    own.pid = QCoreApplication::applicationPid();
    own.window = window;
    return own;
}

bool Workspace::isSameApplication(const RunningApplication &a, const RunningApplication &b)
{
    // Pids decide when both are known; otherwise only a shared non-zero window counts. So pid 0
    // with window 5 matches pid 42 with window 5, while two entries without windows never match.
    if (a.pid != 0 && b.pid != 0)
        return a.pid == b.pid;
    return a.window != 0 && a.window == b.window;
}

bool Workspace::isActive(const RunningApplication &application) const
{
    const std::optional<RunningApplication> front = frontmostApplication();
    if (!front)
        return false;
    // Window ids are compared first, so another window of the same process is not the active one.
    if (front->window != 0 && application.window != 0)
        return front->window == application.window;
    return isSameApplication(*front, application);
}

bool Workspace::isWindowClosed(const RunningApplication &application) const
{
    // By default a window counts as closed only when its application is terminated.
    return isTerminated(application);
}

QCoro::Task<PasteboardRead> Workspace::readSelection(RunningApplication, Pasteboard::ReadOptions)
{
    co_return PasteboardRead{};
}
