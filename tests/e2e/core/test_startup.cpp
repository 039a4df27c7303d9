#include "e2esupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The real binary starts in a desktop session, prints its start-up lines and ends cleanly on
// SIGTERM and SIGINT, the way a session manager or a terminal stops it.
TEST(StartupTest, StartsAndExitsCleanlyOnTerminationSignals)
{
    for (int signalNumber : {SIGTERM, SIGINT}) {
        E2E::AppProcess app;
        ASSERT_TRUE(app.waitForLine(u"Warning: No API keys configured."_s)) << app.allOutput().constData();
        ::kill(static_cast<pid_t>(app.pid()), signalNumber);
        ASSERT_TRUE(app.waitForExit(15s)) << "signal " << signalNumber;
        EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.process().exitCode(), 0);
        EXPECT_TRUE(app.waitForLine(u"Quillwright terminated."_s, 2s));
    }
}
