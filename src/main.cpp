#include "core/appstate.h"
#include "platform/log.h"
#include "platform/unixsignals.h"

#include <QApplication>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Quillwright"_s);
    QApplication::setOrganizationName(u"Quillwright"_s);
    QApplication::setDesktopFileName(u"quillwright"_s);
    QApplication::setQuitOnLastWindowClosed(false);

    AppState::shared();

    UnixSignalWatcher signals;
    QObject::connect(&signals, &UnixSignalWatcher::terminationRequested, &app, [](int) { QApplication::quit(); });

    const int status = QApplication::exec();
    Log::print(u"Quillwright terminated."_s);
    return status;
}
