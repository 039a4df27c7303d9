#include "core/appdelegate.h"
#include "core/application.h"
#include "core/appsettings.h"
#include "core/pdfextraction.h"
#include "desktop/platform.h"
#include "desktop/singleinstance.h"
#include "desktop/unixsignals.h"
#include "foundation/allocator.h"
#include "foundation/log.h"
#include "widgets/markdownview.h"
#include "wiring.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
// How long the note of a second start stays up when no one closes it.
constexpr auto alreadyRunningNoteTime = 6s;

// A note that the app runs already, which closes itself after a few seconds; the start that shows it
// ends when it closes.
void showAlreadyRunning()
{
    QMessageBox note(QMessageBox::Information, u"Quillwright"_s, u"Quillwright is already running."_s, QMessageBox::Ok);
    note.setInformativeText(u"Its icon is in the system tray."_s);
    QTimer::singleShot(alreadyRunningNoteTime, &note, &QDialog::accept);
    note.exec();
}
} // namespace

// QuillwrightApp: the application object, the object graph of the system and its delegate.
// Quitting from the tray menu, SIGTERM and SIGINT all run the delegate's termination step and then
// end the event loop; any other end of the loop runs it through aboutToQuit.
int main(int argc, char *argv[])
{
    // The process holds API keys in memory: a crash must not write them into a core file.
    const struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Long replies: their documents' large arrays get pages of their own, given back when freed.
    Allocator::mapLargeBlocksApart();

    QApplication app(argc, argv);
    // The reply renderer warms up once it is known whether the first-run guide opens.
    Markdown::putOffWarmUp();
    QApplication::setApplicationName(u"Quillwright"_s);
    QApplication::setOrganizationName(u"Quillwright"_s);
    QApplication::setDesktopFileName(u"quillwright"_s);
    QApplication::setQuitOnLastWindowClosed(false);

    // A second app in the same session or on the same display would watch the same keys and capture
    // the first one's clipboard restores: it says so on screen and leaves, and the running one is
    // untouched.
    const SingleInstance instance;
    if (!instance.isFirst()) {
        Log::print(u"Quillwright is already running."_s);
        showAlreadyRunning();
        return 0;
    }

    // Caught from here on: a SIGTERM while the app is still being built (keyring reads run an event
    // loop of their own) waits for the main event loop, and then ends the app by the same step.
    UnixSignalWatcher signals;

    Application application(Platform::createDefault(), AppSettings::createDefault());
    AppDelegate &delegate = application.delegate();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);

    QObject::connect(&signals, &UnixSignalWatcher::terminationRequested, &delegate,
                     [&delegate](int) { delegate.quit(); });

    installViews(application);
    application.launch();
    delegate.warmUpRenderer(showOnboardingIfNeeded(application));
    application.schedulePlaceholderWindow();
    signals.start();

    const int status = QApplication::exec();
    // The application object waits for its workers as it goes: none may still wait on a PDF reader.
    PdfExtraction::abortAll();
    Log::print(u"Quillwright terminated."_s);
    return status;
}
