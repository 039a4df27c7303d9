#include "x11keymonitor.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

// Xlib defines macros (None, Bool, Status, KeyPress...) that clash with Qt: include it last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace {

quint32 keyOfDevice(int deviceId, int keycode)
{
    return (static_cast<quint32>(deviceId) << 16) | static_cast<quint32>(keycode & 0xffff);
}

// The Qt key of an X keysym for the keys that type no text (editing and moving keys), 0 for others.
int qtKeyOfFunctionKey(KeySym keysym)
{
    switch (keysym) {
    case XK_BackSpace:
        return Qt::Key_Backspace;
    case XK_Tab:
        return Qt::Key_Tab;
    case XK_ISO_Left_Tab:
        return Qt::Key_Backtab;
    case XK_Return:
        return Qt::Key_Return;
    case XK_KP_Enter:
        return Qt::Key_Enter;
    case XK_Escape:
        return Qt::Key_Escape;
    case XK_Delete:
    case XK_KP_Delete:
        return Qt::Key_Delete;
    case XK_Insert:
        return Qt::Key_Insert;
    case XK_Home:
    case XK_KP_Home:
        return Qt::Key_Home;
    case XK_End:
    case XK_KP_End:
        return Qt::Key_End;
    case XK_Left:
    case XK_KP_Left:
        return Qt::Key_Left;
    case XK_Right:
    case XK_KP_Right:
        return Qt::Key_Right;
    case XK_Up:
    case XK_KP_Up:
        return Qt::Key_Up;
    case XK_Down:
    case XK_KP_Down:
        return Qt::Key_Down;
    case XK_Page_Up:
        return Qt::Key_PageUp;
    case XK_Page_Down:
        return Qt::Key_PageDown;
    default:
        return 0;
    }
}

// The character a keysym types: Latin-1 keysyms are their code point, others carry it above 0x1000000.
std::optional<char32_t> characterOfKeysym(KeySym keysym)
{
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        return static_cast<char32_t>(keysym);
    if ((keysym & 0xff000000UL) == 0x01000000UL)
        return static_cast<char32_t>(keysym & 0x00ffffffUL);
    return std::nullopt;
}

Qt::KeyboardModifiers modifiersOfState(unsigned int state)
{
    Qt::KeyboardModifiers modifiers;
    if (state & ShiftMask)
        modifiers |= Qt::ShiftModifier;
    if (state & ControlMask)
        modifiers |= Qt::ControlModifier;
    if (state & Mod1Mask)
        modifiers |= Qt::AltModifier;
    if (state & Mod4Mask)
        modifiers |= Qt::MetaModifier;
    return modifiers;
}

} // namespace

X11KeyMonitor::X11KeyMonitor(std::shared_ptr<X11Connection> connection, QObject *parent)
    : KeyMonitor(parent)
    , m_connection(std::move(connection))
{
    setIgnorePress([] { return QGuiApplication::focusWindow() != nullptr; });
}

X11KeyMonitor::~X11KeyMonitor()
{
    stop();
}

bool X11KeyMonitor::start()
{
    if (m_running)
        return true;
    const std::optional<int> opcode = m_connection->inputOpcode();
    if (!opcode)
        return false;
    m_xiOpcode = *opcode;
    m_running = true;
    selectRawKeyEvents(true);
    lookUpShiftKeycodes();
    // Guarded: a handler list copied for one drain may outlive this monitor.
    m_connection->addEventHandler(this, [self = QPointer<X11KeyMonitor>(this)](const XEvent &event) {
        if (self)
            self->handleEvent(event);
    });
    // Sends the selection; events that replies brought into Xlib's queue meanwhile are delivered
    // before the event loop sleeps.
    m_connection->flush();
    return true;
}

void X11KeyMonitor::stop()
{
    if (!m_running)
        return;
    releaseKeyboard();
    watchFocus(0);
    m_running = false;
    m_connection->removeEventHandlers(this);
    selectRawKeyEvents(false);
    m_connection->flush();
    m_keysDown.clear();
    m_candidate.reset();
}

void X11KeyMonitor::selectRawKeyEvents(bool select)
{
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    if (select) {
        XISetMask(mask, XI_RawKeyPress);
        XISetMask(mask, XI_RawKeyRelease);
    }
    XIEventMask eventMask;
    eventMask.deviceid = XIAllMasterDevices;
    eventMask.mask_len = sizeof(mask);
    eventMask.mask = mask;
    XISelectEvents(m_connection->display(), m_connection->root(), &eventMask, 1);
}

bool X11KeyMonitor::holdKeyboard()
{
    if (!m_running)
        return false;
    if (m_holding)
        return true;
    Display *display = m_connection->display();
    X11ErrorTrap trap(display);
    const int status = XGrabKeyboard(display, m_connection->root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (trap.failed() || status != GrabSuccess)
        return false;
    m_holding = true;
    m_heldKeys.clear();
    return true;
}

QList<KeyMonitor::HeldKey> X11KeyMonitor::releaseKeyboard()
{
    if (!m_holding)
        return {};
    Display *display = m_connection->display();
    XUngrabKeyboard(display, CurrentTime);
    // Every key typed before the server let go has reached our queue once it answered: handled
    // here, before any later key reaches the window that has the focus now.
    XSync(display, False);
    XEvent event;
    Notices notices;
    const long keyEvents = KeyPressMask | KeyReleaseMask;
    while (XCheckWindowEvent(display, m_connection->root(), keyEvents, &event))
        noteHeldKeyEvent(event, notices);
    m_holding = false;
    QList<HeldKey> keys = std::exchange(m_heldKeys, {});
    emitNotices(notices);
    return keys;
}

bool X11KeyMonitor::focusIsIn(quintptr window) const
{
    if (window == 0)
        return false;
    Display *display = m_connection->display();
    X11ErrorTrap trap(display);
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(display, &focus, &revertTo);
    // The focus may sit in a window inside ours; a window that vanished on the way ends the walk.
    for (int depth = 0; depth < 64 && focus != None && focus != PointerRoot && focus != m_connection->root(); ++depth) {
        if (focus == window)
            return true;
        Window root = 0;
        Window parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        focus = parent;
    }
    return false;
}

void X11KeyMonitor::watchFocus(quintptr window)
{
    if (window == m_focusWatched)
        return;
    Display *display = m_connection->display();
    X11ErrorTrap trap(display);
    // Our selection on a window is this connection's own: the toolkit's events are not touched.
    if (m_focusWatched)
        XSelectInput(display, m_focusWatched, NoEventMask);
    m_focusWatched = window;
    if (window)
        XSelectInput(display, window, FocusChangeMask);
}

void X11KeyMonitor::keepHeldKey(const XEvent &delivered)
{
    XKeyEvent key = delivered.xkey;
    char buffer[32] = {};
    KeySym keysym = NoSymbol;
    XLookupString(&key, buffer, sizeof(buffer) - 1, &keysym, nullptr);
    if (IsModifierKey(keysym) || keysym == XK_Caps_Lock || keysym == XK_Num_Lock || keysym == NoSymbol)
        return;
    HeldKey held;
    held.modifiers = modifiersOfState(key.state);
    if (const int function = qtKeyOfFunctionKey(keysym)) {
        held.key = function;
    } else if (const std::optional<char32_t> character = characterOfKeysym(keysym)) {
        held.text = QString::fromUcs4(&*character, 1);
        // Qt names a letter key by its capital, whatever the case typed.
        const QString upper = held.text.toUpper();
        held.key = upper.size() == 1 ? int(upper.at(0).unicode()) : int(Qt::Key_unknown);
        // With Ctrl or Alt the key is a shortcut, as Qt gives it: the control character for Ctrl.
        if (held.modifiers & (Qt::ControlModifier | Qt::AltModifier))
            held.text = QString::fromLatin1(buffer);
    } else {
        return;
    }
    m_heldKeys.append(held);
}

void X11KeyMonitor::lookUpShiftKeycodes()
{
    m_shiftKeycodes.clear();
    int minKeycode = 0;
    int maxKeycode = 0;
    Display *display = m_connection->display();
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    int symbolsPerKeycode = 0;
    KeySym *symbols =
        XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &symbolsPerKeycode);
    if (!symbols)
        return;
    for (int keycode = minKeycode; keycode <= maxKeycode && symbolsPerKeycode > 0; ++keycode) {
        if (symbols[(keycode - minKeycode) * symbolsPerKeycode] == XK_Shift_L)
            m_shiftKeycodes.insert(keycode);
    }
    XFree(symbols);
}

void X11KeyMonitor::noteKey(bool press, int deviceId, int keycode, bool repeatFlag, unsigned long time,
                            Notices &notices)
{
    const quint32 key = keyOfDevice(deviceId, keycode);
    const bool isLeftShift = m_shiftKeycodes.contains(keycode);
    if (press) {
        const bool repeat = repeatFlag || m_keysDown.contains(key);
        if (!repeat) {
            if (m_candidate) {
                // Another key (or the other Shift key) went down before the release: a chord.
                m_candidate.reset();
                notices.append(Notice::cancelled);
            }
            if (isLeftShift && m_keysDown.isEmpty() && !ignoresPress()) {
                m_candidate = Candidate{key, time};
                notices.append(Notice::down);
            }
        }
        m_keysDown.insert(key);
    } else {
        m_keysDown.remove(key);
        if (m_candidate && m_candidate->key == key) {
            // Server times are milliseconds that wrap around; the difference does not care.
            const auto held = static_cast<unsigned long>(time - m_candidate->time) & 0xffffffffUL;
            m_candidate.reset();
            m_heldFor = std::chrono::milliseconds(held);
            notices.append(Notice::tapped);
        }
    }
}

void X11KeyMonitor::noteHeldKeyEvent(const XEvent &event, Notices &notices)
{
    // While we hold the keyboard the server sends our client no raw key events (an XInput 2.0
    // client gets none during a grab): the grabbed events count instead, as the keyboard's.
    noteKey(event.type == KeyPress, m_keyboardDevice, static_cast<int>(event.xkey.keycode), false, event.xkey.time,
            notices);
    if (event.type == KeyPress)
        keepHeldKey(event);
}

void X11KeyMonitor::emitNotices(const Notices &notices)
{
    // The signals are sent after the event data is freed: a receiver may stop or delete this monitor.
    QPointer<X11KeyMonitor> self(this);
    for (const Notice notice : notices) {
        if (!self || !m_running)
            break;
        switch (notice) {
        case Notice::down:
            Q_EMIT leftShiftDown();
            break;
        case Notice::tapped:
            Q_EMIT leftShiftTapped(m_heldFor);
            break;
        case Notice::cancelled:
            Q_EMIT leftShiftCancelled();
            break;
        }
    }
}

void X11KeyMonitor::handleEvent(const XEvent &delivered)
{
    if (!m_running)
        return;
    XEvent event = delivered;
    Notices notices;
    // Only a grab of ours sends core key events to this connection.
    if (event.type == KeyPress || event.type == KeyRelease) {
        if (m_holding)
            noteHeldKeyEvent(event, notices);
        emitNotices(notices);
        return;
    }
    if (event.type == FocusIn) {
        // A focus that only follows the pointer is not the window's.
        if (m_focusWatched && event.xfocus.window == m_focusWatched && event.xfocus.detail != NotifyPointer)
            Q_EMIT focusEntered();
        return;
    }
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        lookUpShiftKeycodes();
        return;
    }
    Display *display = m_connection->display();
    XGenericEventCookie *cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != m_xiOpcode || !XGetEventData(display, cookie))
        return;
    const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
    const bool press = cookie->evtype == XI_RawKeyPress;
    // Our own copy and paste chords are no keys of the user's: a tap around them stays a tap.
    if ((press || cookie->evtype == XI_RawKeyRelease) && !m_connection->takeSyntheticKey(raw->detail, press)) {
        m_keyboardDevice = raw->deviceid;
        noteKey(cookie->evtype == XI_RawKeyPress, raw->deviceid, raw->detail, (raw->flags & XIKeyRepeat) != 0,
                raw->time, notices);
    }
    XFreeEventData(display, cookie);
    emitNotices(notices);
}
