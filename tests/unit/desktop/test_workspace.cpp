// Whether an application of the desktop is this program: by its process when the window names
// one, else by the identifiers the program goes by.
#include "desktop/workspace.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(WorkspaceTest, OwnApplicationByProcessElseByIdentifier)
{
    const qint64 own = QCoreApplication::applicationPid();
    const QString program = QCoreApplication::applicationName();
    struct Case
    {
        const char *name;
        QString desktopFileName;
        RunningApplication application;
        bool isOwn;
    };
    const QList<Case> cases{
        {"our process", u"quillwright"_s, {own, 7, u"org.example.other"_s, u"Other"_s}, true},
        {"another process named like us", u"quillwright"_s, {own + 1, 7, u"quillwright"_s, u"Quillwright"_s}, false},
        {"no process, our desktop file", u"quillwright"_s, {0, 7, u"quillwright"_s, u"Quillwright"_s}, true},
        {"no process, our program name", u"quillwright"_s, {0, 7, program, QString()}, true},
        {"no process, another identifier", u"quillwright"_s, {0, 7, u"org.example.other"_s, u"Other"_s}, false},
        {"no process and no identifier, with no desktop file of ours", QString(), {0, 7, QString(), QString()}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QGuiApplication::setDesktopFileName(c.desktopFileName);
        EXPECT_EQ(Workspace::isOwnApplication(c.application), c.isOwn);
    }
    QGuiApplication::setDesktopFileName(QString());

    // This program as the workspace names it is its own application.
    const RunningApplication self = Workspace::ownApplication(42);
    EXPECT_EQ(self.window, 42u);
    EXPECT_TRUE(Workspace::isOwnApplication(self));
}

} // namespace
