#pragma once

#include <QUrl>

#include <functional>

class AppState;
class QWidget;
class WindowManager;
class SettingsView;

// The seam between the setup views and the parts of the application that own windows and talk to
// the desktop. The views are plain widgets; whatever they ask of the window manager or the desktop
// goes through the hooks each view is built with. The application gives its views the hooks of its
// window manager (forWindowManager). A hook left empty falls back to the default named at it.
struct SetupHooks
{
    // Finish of the onboarding: opens the "Complete Setup" window hosting the API-setup form and
    // closes the onboarding window. Default: nothing (no setup window opens).
    std::function<void(AppState &state)> transitionFromOnboardingToSettings;
    // After the API setup is saved: closes every window the window manager tracks.
    // Default: closes the window that hosts the form.
    std::function<void()> cleanupAllWindows;
    // The open window that hosts `form`, or nullptr. Default: the form's own top-level window while
    // it is shown.
    std::function<QWidget *(const SettingsView &form)> findSettingsWindow;
    // Closes a window found by `findSettingsWindow`. Default: QWidget::close.
    std::function<void(QWidget *window)> closeWindow;
    // Opens a web page or a local help file in the user's browser or viewer.
    // Default: QDesktopServices::openUrl.
    std::function<void(const QUrl &url)> openUrl;

    // The hand-over and the closing of every window through `windowManager`; the others empty.
    static SetupHooks forWindowManager(WindowManager &windowManager);
};
