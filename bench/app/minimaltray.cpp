// The baseline of the start-up and memory figures: the least a Qt 6 Widgets program does to put an
// icon with a menu into the system tray.
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QMenu menu;
    menu.addAction(u"Quit"_s, &app, &QCoreApplication::quit);
    QSystemTrayIcon icon(QIcon(u":/quillwright/icon.svg"_s));
    icon.setToolTip(u"Minimal"_s);
    icon.setContextMenu(&menu);
    icon.show();
    return QApplication::exec();
}
