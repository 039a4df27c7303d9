#include "core/appdelegate.h"
#include "core/appsettings.h"
#include "core/appstate.h"
#include "core/contentview.h"
#include "core/windowmanager.h"
#include "foundation/log.h"
#include "desktop/singleinstance.h"
#include "desktop/unixsignals.h"
#include "setup/onboardingview.h"
#include "wiring.h"

#include <QApplication>
#include <QTimer>

#include <memory>

#include <sys/resource.h>

using namespace Qt::StringLiterals;

// QuillwrightApp: the application object, the placeholder window and the delegate. Quitting from the
// tray menu, SIGTERM and SIGINT all run the delegate's termination step and then end the event loop;
// any other end of the loop runs it through aboutToQuit.
int main(int argc, char *argv[])
{
    // The process holds API keys in memory: a crash must not write them into a core file.
    const struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Quillwright"_s);
    QApplication::setOrganizationName(u"Quillwright"_s);
    QApplication::setDesktopFileName(u"quillwright"_s);
    QApplication::setQuitOnLastWindowClosed(false);

    // A second app in the same session would watch the same keys and capture the first one's
    // clipboard restores: it leaves at once, and the running one is untouched.
    const SingleInstance instance;
    if (!instance.isFirst()) {
        Log::print(u"Quillwright is already running."_s);
        return 0;
    }

    AppState &appState = AppState::shared();

    AppDelegate delegate(appState, AppSettings::shared(), WindowManager::shared(), AppDelegate::Environment{});
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);

    UnixSignalWatcher signals;
    QObject::connect(&signals, &UnixSignalWatcher::terminationRequested, &delegate, [&delegate](int) { delegate.quit(); });

    installViews();
    delegate.applicationDidFinishLaunching();
    OnboardingView::showIfNeeded(appState, AppSettings::shared(), WindowManager::shared());

    // The placeholder window: hidden and never shown, so it is built on the first turn of the event
    // loop, after the tray icon has been requested.
    std::unique_ptr<ContentView> contentView;
    QTimer::singleShot(0, &delegate,
                       [&] { contentView = std::make_unique<ContentView>(appState, [&appState] { appState.processURLFromClipboard(); }); });

    const int status = QApplication::exec();
    Log::print(u"Quillwright terminated."_s);
    return status;
}
