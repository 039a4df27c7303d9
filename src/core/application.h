#pragma once

#include "appdelegate.h"

#include "widgets/markdownservices.h"

#include <memory>

class AccessibilityHelper;
class AppSettings;
class AppState;
class ContentView;
class ContextCapturer;
class Platform;
class RemoteImageLoader;
class RequestRunner;
class ResponseWindows;
class WindowManager;

// The composition root: builds the system's object graph once and hands every part what it needs
// through its constructor. Nothing below it reaches a global. Built on the main thread after the
// QApplication; destroyed before it, in the reverse order of building.
//
//   Platform ─┬─ AccessibilityHelper ─┐
//             │                       ├─ ContextCapturer ─┐
//   AppSettings ─ AppState ───────────┤                   ├─ AppDelegate
//   WindowManager ─ ResponseWindows ──┴─ RequestRunner    ┘
//
// It also holds what every Markdown view shares: the one loader of remote images (memory and disk
// cache) and the desktop's link opener, which the view builders hand down to the views.
class Application final
{
public:
    Application(std::unique_ptr<Platform> platform, std::unique_ptr<AppSettings> settings,
                AppDelegate::Environment environment = {});
    ~Application();
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    Platform &platform() const { return *m_platform; }
    AppSettings &settings() const { return *m_settings; }
    AppState &state() const { return *m_state; }
    WindowManager &windowManager() const { return *m_windowManager; }
    AccessibilityHelper &accessibilityHelper() const { return *m_accessibilityHelper; }
    ContextCapturer &contextCapturer() const { return *m_contextCapturer; }
    ResponseWindows &responseWindows() const { return *m_responseWindows; }
    RequestRunner &requestRunner() const { return *m_requestRunner; }
    AppDelegate &delegate() const { return *m_delegate; }
    const MarkdownServices &markdownServices() const { return m_markdownServices; }

    // The tray icon, its menu and the Shift-tap monitor.
    void launch();
    // Builds the hidden placeholder window on the next turn of the event loop (after the tray icon
    // has been requested).
    void schedulePlaceholderWindow();

private:
    std::unique_ptr<Platform> m_platform;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<RemoteImageLoader> m_imageLoader;
    MarkdownServices m_markdownServices;
    std::unique_ptr<WindowManager> m_windowManager;
    std::unique_ptr<AccessibilityHelper> m_accessibilityHelper;
    std::unique_ptr<ContextCapturer> m_contextCapturer;
    std::unique_ptr<ResponseWindows> m_responseWindows;
    std::unique_ptr<RequestRunner> m_requestRunner;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<ContentView> m_contentView;
};
