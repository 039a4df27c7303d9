#include "setuphooks.h"

#include "core/windowmanager.h"

namespace {
SetupHooks &installed()
{
    static SetupHooks hooks;
    return hooks;
}
} // namespace

void SetupHooks::install(SetupHooks hooks)
{
    installed() = std::move(hooks);
}

const SetupHooks &SetupHooks::current()
{
    return installed();
}

SetupHooks SetupHooks::forWindowManager(WindowManager &windowManager)
{
    SetupHooks hooks;
    hooks.transitionFromOnboardingToSettings = [&windowManager](AppState &state) {
        windowManager.transitionFromOnboardingToSettings(state);
    };
    hooks.cleanupAllWindows = [&windowManager] { windowManager.cleanupAllWindows(); };
    return hooks;
}
