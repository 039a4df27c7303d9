/*
 * Builds the application's object graph from a platform and settings, then hands start-up to the
 * delegate. Each part receives references to parts built before it, and the destructor tears them
 * down in reverse, so those references stay valid. The placeholder content view is created later,
 * once the event loop runs.
 */
#include "application.h"

#include "accessibilityhelper.h"
#include "appsettings.h"
#include "appstate.h"
#include "contentview.h"
#include "contextcapturer.h"
#include "desktop/platform.h"
#include "foundation/network.h"
#include "requestrunner.h"
#include "responsewindows.h"
#include "widgets/remoteimageloader.h"
#include "windowmanager.h"

#include <QTimer>

// Members are initialised in their declaration order, not the order of this list, so that order
// must keep every part after the parts it references.
Application::Application(std::unique_ptr<Platform> platform, std::unique_ptr<AppSettings> settings,
                         AppDelegate::Environment environment)
    : m_platform(std::move(platform))
    , m_settings(std::move(settings))
    , m_state(std::make_unique<AppState>(*m_settings))
    , m_imageLoader(
          std::make_unique<RemoteImageLoader>(&Network::manager, RemoteImageLoader::defaultDiskCacheDirectory()))
    , m_markdownServices{m_imageLoader.get(), &MarkdownServices::openWithDesktop}
    , m_windowManager(std::make_unique<WindowManager>())
    , m_accessibilityHelper(std::make_unique<AccessibilityHelper>(*m_platform))
    , m_contextCapturer(std::make_unique<ContextCapturer>(*m_state, *m_platform, *m_accessibilityHelper))
    , m_responseWindows(std::make_unique<ManagedResponseWindows>(*m_windowManager))
    , m_requestRunner(
          std::make_unique<RequestRunner>(*m_state, *m_platform, *m_accessibilityHelper, *m_responseWindows))
    , m_delegate(std::make_unique<AppDelegate>(*m_state, *m_settings, *m_windowManager, *m_platform, *m_contextCapturer,
                                               std::move(environment)))
{}

// In the reverse order of building: the placeholder window first, the platform last.
Application::~Application() = default;

void Application::launch()
{
    m_delegate->applicationDidFinishLaunching();
}

void Application::schedulePlaceholderWindow()
{
    // A zero-delay timer runs once the event loop turns; with the delegate as context object, it
    // is dropped if the delegate is gone by then.
    QTimer::singleShot(0, m_delegate.get(), [this] {
        ContextCapturer &capturer = *m_contextCapturer;
        // The callback keeps a reference to the capturer, which outlives the content view because
        // the content view is destroyed first.
        m_contentView = std::make_unique<ContentView>(*m_state, [&capturer] { capturer.processURLFromClipboard(); });
    });
}
