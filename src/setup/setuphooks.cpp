/*
 * Fills only the onboarding hand-over and the closing of every window, each forwarding to the
 * given window manager.
 */
#include "setuphooks.h"

#include "core/windowmanager.h"

SetupHooks SetupHooks::forWindowManager(WindowManager &windowManager)
{
    SetupHooks hooks;
    hooks.transitionFromOnboardingToSettings = [&windowManager](AppState &state) {
        windowManager.transitionFromOnboardingToSettings(state);
    };
    hooks.cleanupAllWindows = [&windowManager] { windowManager.cleanupAllWindows(); };
    return hooks;
}
