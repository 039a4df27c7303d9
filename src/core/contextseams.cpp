#include "contextseams.h"

#include "appstate.h"

ContextCapturer::~ContextCapturer() = default;
FrontmostApplicationSource::~FrontmostApplicationSource() = default;

ClearingContextCapturer::ClearingContextCapturer(AppState &appState)
    : m_appState(appState)
{
}

QCoro::Task<> ClearingContextCapturer::captureSelectionContext()
{
    clearSelectionContext(m_appState);
    co_return;
}

void clearSelectionContext(AppState &appState)
{
    appState.setPreviousApplication(std::nullopt);
    appState.setSelectedText(QString());
    appState.setSelectedImages({});
    appState.setSelectedVideos({});
    appState.setLastClipboardType(ClipboardContentType::none);
}
