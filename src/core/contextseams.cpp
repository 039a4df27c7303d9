/*
 * Implements the context and frontmost-application seams on top of the shared state. Each
 * implementation keeps only a reference to the AppState it was built with and forwards every call
 * to it, so that state must outlive them. The clearing capturer and the free function share one
 * reset of the context fields.
 */
#include "contextseams.h"

#include "accessibilityhelper.h"
#include "appstate.h"
#include "desktop/platform.h"
#include "desktop/workspace.h"

ContextCapturer::~ContextCapturer() = default;
FrontmostApplicationSource::~FrontmostApplicationSource() = default;

ClearingContextCapturer::ClearingContextCapturer(AppState &appState)
    : m_appState(appState)
{
}

QCoro::Task<> ClearingContextCapturer::captureSelectionContext()
{
    // Nothing is awaited: the clearing alone is the whole capture.
    clearSelectionContext(m_appState);
    co_return;
}

AppStateContextCapturer::AppStateContextCapturer(AppState &appState)
    : m_appState(appState)
{
}

QCoro::Task<> AppStateContextCapturer::captureSelectionContext()
{
    // Hands back AppState's own task rather than awaiting it, so this function is no coroutine and
    // the capture runs as that task.
    return m_appState.captureSelectionContext();
}

bool AppStateContextCapturer::isBusy() const
{
    return m_appState.accessibilityHelper().isBusy();
}

WorkspaceFrontmostApplication::WorkspaceFrontmostApplication(AppState &appState)
    : m_appState(appState)
{
}

std::optional<RunningApplication> WorkspaceFrontmostApplication::frontmostApplication() const
{
    return m_appState.platform().workspace().frontmostApplication();
}

void clearSelectionContext(AppState &appState)
{
    appState.setPreviousApplication(std::nullopt);
    appState.setSelectedText(QString());
    appState.setSelectedImages({});
    appState.setSelectedVideos({});
    appState.setLastClipboardType(ClipboardContentType::none);
}
