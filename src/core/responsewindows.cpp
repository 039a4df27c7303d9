/*
 * Builds the view with the window manager's response factory, hosts it in a ResponseWindow sized
 * by whether the content has images, and registers it to show it.
 */
#include "responsewindows.h"

#include "responsewindow.h"
#include "windowmanager.h"

ResponseWindows::~ResponseWindows() = default;

ManagedResponseWindows::ManagedResponseWindows(WindowManager &windowManager)
    : m_windowManager(windowManager)
{}

void ManagedResponseWindows::open(const ResponseWindowContent &content)
{
    QWidget *view = m_windowManager.viewFactories().response(content);
    m_windowManager.registerResponseWindow(
        new ResponseWindow(view, content.windowTitle, std::nullopt, content.hasImages()));
}
