#include "quickactionswindow.h"

#include "foundation/log.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {
const QColor panelBackground(28, 28, 30, 235);
} // namespace

QuickActionsWindow::QuickActionsWindow(const ContentFactory &makeContent)
    // The panel's own bar has its Close button (and Escape): no strip above it, so that the panel
    // shows its first action at the window's opening size.
    : FloatingWindow(defaultContentSize, panelBackground, false, false)
{
    if (makeContent)
        setContentView(makeContent(closeOnComplete()));
    setMinimumSize(minimumContentSize);
    setMaximumSize(maximumContentSize);
    resize(defaultContentSize);
}

std::function<void()> QuickActionsWindow::closeOnComplete()
{
    return [window = QPointer<QuickActionsWindow>(this)] {
        if (window)
            window->dismiss();
    };
}

void QuickActionsWindow::cleanup()
{
    Log::print(u"QuickActionsWindow cleanup started."_s);
    releaseContentView();
    Log::print(u"QuickActionsWindow cleanup completed."_s);
}

void QuickActionsWindow::aboutToClose()
{
    Log::print(u"QuickActionsWindow close() called."_s);
}
