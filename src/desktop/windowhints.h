#pragma once

class QWidget;

// What the desktop is told about our top-level windows beyond what Qt offers, and what it tells us
// back. Each call does nothing (or answers the safe default) where the display system is not X11,
// for instance in the offscreen unit tests.
namespace WindowHints {

// Whether a compositing manager runs on the window's screen (it owns the _NET_WM_CM_S<n>
// selection): only then are translucent windows drawn over what lies behind them. False without
// an X11 display.
bool compositorActive();

// Shows the window on every virtual desktop (_NET_WM_DESKTOP 0xFFFFFFFF). Creates the native window
// if needed; call it before the window is shown, while the window manager reads the hint at mapping.
void setOnAllDesktops(QWidget &window);

// Keeps the window out of taskbars and pagers (_NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER): set on
// the window before it is mapped, asked of the window manager once it is.
void keepOutOfTaskbar(QWidget &window);

// Asks the window manager to give the window the keyboard focus as the user's own switch does (a
// _NET_ACTIVE_WINDOW request with the pager's source indication, which focus-stealing prevention
// lets through); without an EWMH window manager, sets the input focus directly. The window must be
// mapped.
void requestActivation(QWidget &window);

} // namespace WindowHints
