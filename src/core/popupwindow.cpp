/*
 * Builds the chat popup on FloatingWindow with a fixed translucent dark fill, hosts the given
 * view, and releases that view again in cleanup, logging each step.
 */
#include "popupwindow.h"

#include "foundation/log.h"

using namespace Qt::StringLiterals;

namespace {
// The translucent dark fill behind the hosted view.
const QColor popupBackground(28, 28, 30, 235);
} // namespace

PopupWindow::PopupWindow(QWidget *content)
    : FloatingWindow(defaultContentSize, popupBackground, false)
{
    setContentView(content);
    closeOnEscape();
    setMinimumSize(minimumContentSize);
    resize(defaultContentSize);
}

void PopupWindow::cleanup()
{
    Log::print(u"PopupWindow cleanup started."_s);
    releaseContentView();
    Log::print(u"PopupWindow cleanup completed."_s);
}

void PopupWindow::aboutToClose()
{
    Log::print(u"PopupWindow close() called."_s);
}
