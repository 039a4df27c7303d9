#pragma once

#include <functional>
#include <memory>

class Clock;
class KeyMonitor;
class KeySender;
class Pasteboard;
class Workspace;

// The platform services that the core uses to reach other applications: the clipboard, the
// workspace, key watching and synthesis, the accessibility check and the clock of the timed waits.
// On X11 the workspace, the keys and the check share one connection to the X server. One real
// backend is picked at start-up (X11 when Qt runs on xcb); unit tests build one from fakes.
class Platform final
{
public:
    using AccessibilityCheck = std::function<bool()>;

    // Without a key monitor, one that cannot start.
    Platform(std::unique_ptr<Pasteboard> pasteboard, std::unique_ptr<Workspace> workspace,
             std::unique_ptr<KeySender> keySender, std::unique_ptr<Clock> clock, AccessibilityCheck accessibilityCheck);
    Platform(std::unique_ptr<Pasteboard> pasteboard, std::unique_ptr<Workspace> workspace,
             std::unique_ptr<KeySender> keySender, std::unique_ptr<Clock> clock, AccessibilityCheck accessibilityCheck,
             std::unique_ptr<KeyMonitor> keyMonitor);
    ~Platform();
    Platform(const Platform &) = delete;
    Platform &operator=(const Platform &) = delete;

    // The backend for this session; built on the main thread.
    static std::unique_ptr<Platform> createDefault();

    Pasteboard &pasteboard() const { return *m_pasteboard; }
    Workspace &workspace() const { return *m_workspace; }
    KeySender &keySender() const { return *m_keySender; }
    KeyMonitor &keyMonitor() const { return *m_keyMonitor; }
    Clock &clock() const { return *m_clock; }
    // Whether this process may watch keys and synthesize them (XInput2 ≥ 2.0 and XTEST on X11).
    bool isAccessibilityTrusted() const { return m_accessibilityCheck && m_accessibilityCheck(); }

private:
    std::unique_ptr<Pasteboard> m_pasteboard;
    std::unique_ptr<Workspace> m_workspace;
    std::unique_ptr<KeySender> m_keySender;
    std::unique_ptr<KeyMonitor> m_keyMonitor;
    std::unique_ptr<Clock> m_clock;
    AccessibilityCheck m_accessibilityCheck;
};
