#pragma once

// What the system needs from the desktop to watch the Shift key and to send simulated key strokes.
namespace X11Accessibility {

// True when an X server is reachable and offers XInput2 (2.0 or later) and XTEST. False without an
// X display, for instance in a pure Wayland session.
bool isTrusted();

} // namespace X11Accessibility
