#pragma once

#include "core/accessibilityhelper.h"
#include "core/appsettings.h"
#include "core/appstate.h"
#include "core/requestrunner.h"
#include "fakeplatform.h"
#include "recordingresponsewindows.h"

#include <QTemporaryDir>

#include <memory>

class AIProvider;

// The request runner as a window that asks it sees it in tests and benchmarks: over the one fake
// platform, with settings in a temporary file and a shared state over them. Its requests go to
// `provider` (none: nothing is there to ask), read when each request starts; the response windows
// it opens are recorded.
struct RunnerFixture
{
    explicit RunnerFixture(std::shared_ptr<AIProvider> provider = {});
    ~RunnerFixture();

    QTemporaryDir dir;
    AppSettings settings;
    AppState state;
    FakePlatform fake;
    AccessibilityHelper helper;
    RecordingResponseWindows windows;
    RequestRunner runner;
    std::shared_ptr<AIProvider> provider;
};
