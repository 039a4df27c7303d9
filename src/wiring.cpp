#include "wiring.h"

#include "chat/desktoppopupplatform.h"
#include "chat/quickactionsmodel.h"
#include "chat/quickactionsview.h"
#include "chat/responseview.h"
#include "chat/responseviewmodel.h"
#include "core/appstate.h"
#include "core/responsewindow.h"
#include "core/viewfactories.h"
#include "core/windowmanager.h"
#include "setup/settingsview.h"
#include "setup/setuphooks.h"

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

    // A quick action's reply opens its own response window, with follow-up questions.
    QuickActionsModel::setDefaultResponseWindowOpener([](const QuickActionReply &reply) {
        auto model = ResponseViewModel::create(reply.text, reply.selectedText, WritingOption::general, reply.images);
        auto *view = new ResponseView(std::move(model), QString(), 0);
        WindowManager::shared().registerResponseWindow(
            new ResponseWindow(view, reply.windowTitle, std::nullopt, reply.hasImages()));
    });

    // A popup reply with images opens a response window too.
    DesktopPopupPlatform::setResponseWindowOpener([](const QString &title, const QString &text,
                                                     const QString &selectedText, const QList<QByteArray> &images) {
        auto model = ResponseViewModel::create(text, selectedText, WritingOption::general, images);
        auto *view = new ResponseView(std::move(model), QString(), 0);
        WindowManager::shared().registerResponseWindow(
            new ResponseWindow(view, title, std::nullopt, !images.isEmpty()));
    });

    SetupHooks::install(SetupHooks::forWindowManager(WindowManager::shared()));
}
