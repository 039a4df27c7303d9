#include "responsewindow.h"

#include "desktop/windowhints.h"
#include "foundation/log.h"
#include "windowmanager.h"

using namespace Qt::StringLiterals;

namespace {
// Black at half opacity behind the conversation.
const QColor responseBackground(0, 0, 0, 128);
} // namespace

ResponseWindow::ResponseWindow(QWidget *rootView, const QString &title, std::optional<QSize> size, bool hasImages)
    : FloatingWindow(size.value_or(hasImages ? imagesContentSize : defaultContentSize), responseBackground, true)
{
    setWindowTitle(title);
    setAccessibleName(title);
    setContentView(rootView);
    setMinimumSize(minimumContentSize);
    closeOnEscape();
    centreOnScreenUnderPointer(*this);
    // On every virtual desktop, as a reply follows the user.
    WindowHints::setOnAllDesktops(*this);
}

ResponseWindow::~ResponseWindow()
{
    m_destroying = true;
    Log::print(u"🔒 ResponseWindow deinit called"_s);
    if (!m_cleanupPerformed) {
        Log::print(u"🔒 WARNING: ResponseWindow deinit called before cleanup - performing emergency cleanup"_s);
        cleanup();
    }
}

void ResponseWindow::cleanup()
{
    if (m_cleanupPerformed) {
        Log::print(u"🔒 ResponseWindow cleanup already performed - skipping"_s);
        return;
    }
    Log::print(u"🔒 ResponseWindow cleanup - START"_s);
    m_cleanupPerformed = true;
    const bool hadView = contentView() != nullptr;
    releaseContentView(m_destroying);
    if (hadView)
        Log::print(u"🔒 Releasing hosting controller"_s);
    Log::print(u"🔒 ResponseWindow cleanup - COMPLETE"_s);
}

void ResponseWindow::aboutToClose()
{
    if (m_cleanupPerformed) {
        Log::print(u"🔒 ResponseWindow close() called after cleanup - just closing"_s);
        return;
    }
    Log::print(u"🔒 ResponseWindow close() called - notifying delegate to handle cleanup"_s);
    // Told before the platform close, so that the view is released before the window goes; the
    // platform close then tells the delegate a second time.
    if (WindowManager *manager = delegate())
        manager->windowWillClose(this);
}
