#include "wiring.h"

#include "chat/desktoppopupplatform.h"
#include "chat/quickactionsview.h"
#include "core/appsettings.h"
#include "core/appstate.h"
#include "core/floatingwindow.h"
#include "core/viewfactories.h"
#include "core/windowmanager.h"
#include "setup/onboardingview.h"
#include "setup/settingsview.h"
#include "setup/setuphooks.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

void installViews()
{
    ViewFactories factories = ViewFactories::placeholders();
    factories.popup = [](AppState &state) { return createPopupView(state); };
    factories.quickActions = [](AppState &state, std::function<void()> onComplete) -> QWidget * {
        return new QuickActionsView(state, std::move(onComplete));
    };
    factories.settings = [](AppState &state, bool showOnlyApiSetup) -> QWidget * {
        return new SettingsView(state, showOnlyApiSetup);
    };
    WindowManager::shared().setViewFactories(std::move(factories));

    SetupHooks hooks;
    hooks.transitionFromOnboardingToSettings = [](AppState &state) {
        WindowManager::shared().transitionFromOnboardingToSettings(state);
    };
    hooks.cleanupAllWindows = [] { WindowManager::shared().cleanupAllWindows(); };
    SetupHooks::install(std::move(hooks));
}

void showOnboardingIfNeeded(AppState &appState, AppSettings &settings)
{
    if (settings.hasCompletedOnboarding())
        return;
    auto *window = new ManagedWindow(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(OnboardingView::windowTitleText);
    window->setAccessibleName(OnboardingView::windowTitleText);
    auto *view = new OnboardingView(appState, settings, window);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    window->resize(OnboardingView::windowWidth, OnboardingView::windowHeight);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    WindowManager::shared().registerOnboardingWindow(window, view);
    window->show();
    window->raise();
    window->activateWindow();
}
