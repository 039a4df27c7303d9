#include "x11keymonitor.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

// Xlib defines macros (None, Bool, Status, KeyPress...) that clash with Qt: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace {

quint32 keyOfDevice(int deviceId, int keycode)
{
    return (static_cast<quint32>(deviceId) << 16) | static_cast<quint32>(keycode & 0xffff);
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

void X11KeyMonitor::handleEvent(const XEvent &delivered)
{
    if (!m_running)
        return;
    XEvent event = delivered;
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        lookUpShiftKeycodes();
        return;
    }
    Display *display = m_connection->display();
    XGenericEventCookie *cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != m_xiOpcode || !XGetEventData(display, cookie))
        return;
    // The signal is sent after the event data is freed: a receiver may stop or delete this monitor.
    enum class Notice { none, down, tapped, cancelled };
    Notice notices[2] = {Notice::none, Notice::none};
    std::chrono::milliseconds heldFor{0};
    const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
    const quint32 key = keyOfDevice(raw->deviceid, raw->detail);
    const bool isLeftShift = m_shiftKeycodes.contains(raw->detail);
    if (cookie->evtype == XI_RawKeyPress) {
        const bool repeat = (raw->flags & XIKeyRepeat) != 0 || m_keysDown.contains(key);
        if (!repeat) {
            if (m_candidate) {
                // Another key (or the other Shift key) went down before the release: a chord.
                m_candidate.reset();
                notices[0] = Notice::cancelled;
            }
            if (isLeftShift && m_keysDown.isEmpty() && !ignoresPress()) {
                m_candidate = Candidate{key, raw->time};
                notices[1] = Notice::down;
            }
        }
        m_keysDown.insert(key);
    } else if (cookie->evtype == XI_RawKeyRelease) {
        m_keysDown.remove(key);
        if (m_candidate && m_candidate->key == key) {
            // Server times are milliseconds that wrap around; the difference does not care.
            const auto held = static_cast<unsigned long>(raw->time - m_candidate->time) & 0xffffffffUL;
            m_candidate.reset();
            heldFor = std::chrono::milliseconds(held);
            notices[0] = Notice::tapped;
        }
    }
    XFreeEventData(display, cookie);
    QPointer<X11KeyMonitor> self(this);
    for (const Notice notice : notices) {
        if (!self || !m_running)
            break;
        switch (notice) {
        case Notice::none:
            break;
        case Notice::down:
            Q_EMIT leftShiftDown();
            break;
        case Notice::tapped:
            Q_EMIT leftShiftTapped(heldFor);
            break;
        case Notice::cancelled:
            Q_EMIT leftShiftCancelled();
            break;
        }
    }
}
