/*
 * Opens a temporary Xlib connection to the default display, checks for XInput2 of at least version
 * 2.0 and for XTEST, and closes it before answering.
 */
#include "x11accessibility.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace X11Accessibility {

bool isTrusted()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int opcode = 0;
    int event = 0;
    int error = 0;
    // XIQueryVersion takes the version asked for, 2.0, and writes back the server's own.
    int major = 2;
    int minor = 0;
    bool trusted = XQueryExtension(display, "XInputExtension", &opcode, &event, &error)
                   && XIQueryVersion(display, &major, &minor) == Success && major >= 2;
    int testMajor = 0;
    int testMinor = 0;
    trusted = trusted && XTestQueryExtension(display, &event, &error, &testMajor, &testMinor);
    XCloseDisplay(display);
    return trusted;
}

} // namespace X11Accessibility
