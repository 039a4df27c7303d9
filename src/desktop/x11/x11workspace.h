#pragma once

#include "desktop/workspace.h"
#include "x11connection.h"

#include <atomic>
#include <memory>

// The workspace from EWMH: the window named by _NET_ACTIVE_WINDOW (without an EWMH window
// manager, the input focus's top-level window), its _NET_WM_PID, application id and WM_CLASS. Announces activations
// from PropertyNotify of _NET_ACTIVE_WINDOW on the root window.
class X11Workspace final : public Workspace
{
    Q_OBJECT
public:
    explicit X11Workspace(std::shared_ptr<X11Connection> connection, QObject *parent = nullptr);
    ~X11Workspace() override;

    std::optional<RunningApplication> frontmostApplication() const override;
    bool activate(const RunningApplication &application) override;
    bool isTerminated(const RunningApplication &application) const override;
    bool isWindowClosed(const RunningApplication &application) const override;
    QCoro::Task<PasteboardRead> readSelection(RunningApplication application, Pasteboard::ReadOptions options) override;

private:
    using XWindow = X11Connection::XWindow;
    std::optional<RunningApplication> applicationOf(XWindow window) const;
    XWindow activeWindow() const;
    XWindow focusedClientWindow() const;
    XWindow clientWindowBelow(XWindow window) const;
    bool hasProperty(XWindow window, X11Connection::XAtom property) const;
    bool windowManagerSupports(X11Connection::XAtom atom) const;
    void activeWindowChanged();

    std::shared_ptr<X11Connection> m_connection;
    X11Connection::XAtom m_netActiveWindow;
    std::optional<RunningApplication> m_lastActive;
    // Set when this workspace goes: a selection read still running gives up.
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
};
