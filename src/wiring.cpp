#include "wiring.h"

#include "chat/popupplatform.h"
#include "chat/popupview.h"
#include "chat/quickactionsview.h"
#include "chat/responseview.h"
#include "chat/responseviewmodel.h"
#include "core/application.h"
#include "core/appstate.h"
#include "core/requestrunner.h"
#include "core/responsewindows.h"
#include "core/viewfactories.h"
#include "core/windowmanager.h"
#include "setup/onboardingview.h"
#include "setup/settingsview.h"
#include "setup/setuphooks.h"

void installViews(Application &application)
{
    AppSettings &settings = application.settings();
    RequestRunner &runner = application.requestRunner();
    // Every view that shows Markdown shares the application's image loader and link opener.
    const MarkdownServices &markdown = application.markdownServices();

    // One desktop platform serves every popup of the run.
    auto *popupPlatform =
        new PopupPlatform(application.platform(), application.contextCapturer(), runner, &application.windowManager());

    ViewFactories factories;
    factories.popup = [popupPlatform, markdown](AppState &appState) -> QWidget * {
        auto *view = new PopupView(appState, *popupPlatform, markdown);
        popupPlatform->followPopupView(view);
        return view;
    };
    factories.quickActions = [&settings, &runner](AppState &appState, std::function<void()> onComplete) -> QWidget * {
        return new QuickActionsView(appState, settings, runner, std::move(onComplete));
    };
    // The setup flow hands over to, and ends through, the window manager.
    const SetupHooks setupHooks = SetupHooks::forWindowManager(application.windowManager());
    factories.settings = [&settings, setupHooks](AppState &appState, bool showOnlyApiSetup) -> QWidget * {
        return new SettingsView(appState, settings, showOnlyApiSetup, setupHooks);
    };
    // A reply opens its own response window, whose follow-up questions go to the runner.
    factories.response = [&runner, markdown](const ResponseWindowContent &content) -> QWidget * {
        return new ResponseView(ResponseViewModel::create(runner, content.text, content.selectedText,
                                                          WritingOption::general, content.images),
                                markdown, QString(), 0);
    };
    application.windowManager().setViewFactories(std::move(factories));
}

QWidget *showOnboardingIfNeeded(Application &application)
{
    return OnboardingView::showIfNeeded(application.state(), application.settings(), application.windowManager(),
                                        SetupHooks::forWindowManager(application.windowManager()));
}
