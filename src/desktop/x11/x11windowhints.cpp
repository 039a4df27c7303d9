#include "desktop/windowhints.h"

#include "foundation/limits.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

// Xlib defines macros (None, Bool, Status...) that clash with Qt: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// _NET_WM_DESKTOP value of a window on all desktops.
constexpr unsigned long allDesktops = 0xFFFFFFFFUL;
// _NET_ACTIVE_WINDOW source indication of a pager: honoured without focus-stealing prevention.
constexpr long sourcePager = 2;

// Qt's own connection, so our requests stay in order with Qt's (a hint set before Qt maps the window
// reaches the server before the map request).
Display *qtDisplay()
{
    if (!qGuiApp)
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

bool windowManagerSupports(Display *display, Atom atom)
{
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, Limits::windowManagerAtoms, False,
                           XA_ATOM, &type, &format, &count, &remaining, &data)
            == Success
        && data) {
        if (type == XA_ATOM && format == 32) {
            const auto *atoms = reinterpret_cast<const Atom *>(data);
            for (unsigned long i = 0; i < count && !found; ++i)
                found = atoms[i] == atom;
        }
        XFree(data);
    }
    return found;
}

} // namespace

namespace WindowHints {

bool compositorActive()
{
    Display *display = qtDisplay();
    if (!display)
        return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    return XGetSelectionOwner(display, selection) != 0;
}

void setOnAllDesktops(QWidget &window)
{
    Display *display = qtDisplay();
    if (!display)
        return;
    const unsigned long desktop = allDesktops;
    XChangeProperty(display, static_cast<Window>(window.winId()), XInternAtom(display, "_NET_WM_DESKTOP", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char *>(&desktop), 1);
    XFlush(display);
}

void keepOutOfTaskbar(QWidget &window)
{
    Display *display = qtDisplay();
    if (!display)
        return;
    const auto id = static_cast<Window>(window.winId());
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom skip[] = {XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
                         XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False)};
    XWindowAttributes attributes{};
    const bool mapped = XGetWindowAttributes(display, id, &attributes) != 0 && attributes.map_state != IsUnmapped;
    if (!mapped) {
        // Qt adds its own states to what the window already has when it maps it.
        XChangeProperty(display, id, state, XA_ATOM, 32, PropModeAppend, reinterpret_cast<const unsigned char *>(skip),
                        2);
    } else {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.message_type = state;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1; // _NET_WM_STATE_ADD
        event.xclient.data.l[1] = static_cast<long>(skip[0]);
        event.xclient.data.l[2] = static_cast<long>(skip[1]);
        event.xclient.data.l[3] = 1; // source: an application
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    }
    XFlush(display);
}

void requestActivation(QWidget &window)
{
    Display *display = qtDisplay();
    if (!display || !window.testAttribute(Qt::WA_WState_Created))
        return;
    const auto id = static_cast<Window>(window.winId());
    const Atom activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    if (windowManagerSupports(display, activeWindow)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.message_type = activeWindow;
        event.xclient.format = 32;
        event.xclient.data.l[0] = sourcePager;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    } else {
        XRaiseWindow(display, id);
        XSetInputFocus(display, id, RevertToParent, CurrentTime);
    }
    XFlush(display);
}

} // namespace WindowHints
