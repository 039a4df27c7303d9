#include "x11keymonitor.h"

#include <QGuiApplication>
#include <QList>
#include <QPointer>
#include <QSocketNotifier>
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

X11KeyMonitor::X11KeyMonitor(std::function<bool()> ignorePress, QObject *parent)
    : KeyMonitor(parent)
    , m_ignorePress(std::move(ignorePress))
{
    if (!m_ignorePress)
        m_ignorePress = [] { return QGuiApplication::focusWindow() != nullptr; };
}

X11KeyMonitor::~X11KeyMonitor()
{
    stop();
}

bool X11KeyMonitor::start()
{
    if (m_display)
        return true;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;

    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &m_xiOpcode, &event, &error)
        || XIQueryVersion(display, &major, &minor) != Success || major < 2) {
        XCloseDisplay(display);
        return false;
    }

    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XIEventMask eventMask;
    eventMask.deviceid = XIAllMasterDevices;
    eventMask.mask_len = sizeof(mask);
    eventMask.mask = mask;
    XISelectEvents(display, DefaultRootWindow(display), &eventMask, 1);
    m_display = display;
    lookUpShiftKeycodes();
    XFlush(display);

    m_notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11KeyMonitor::readEvents);
    // Replies read so far may have brought events into Xlib's queue, which the socket no longer shows.
    readEvents();
    return true;
}

void X11KeyMonitor::stop()
{
    if (!m_display)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    XCloseDisplay(m_display);
    m_display = nullptr;
    m_keysDown.clear();
    m_candidate.reset();
}

void X11KeyMonitor::lookUpShiftKeycodes()
{
    m_shiftKeycodes.clear();
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(m_display, &minKeycode, &maxKeycode);
    int symbolsPerKeycode = 0;
    KeySym *symbols = XGetKeyboardMapping(m_display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1,
                                          &symbolsPerKeycode);
    if (!symbols)
        return;
    for (int keycode = minKeycode; keycode <= maxKeycode && symbolsPerKeycode > 0; ++keycode) {
        if (symbols[(keycode - minKeycode) * symbolsPerKeycode] == XK_Shift_L)
            m_shiftKeycodes.insert(keycode);
    }
    XFree(symbols);
}

void X11KeyMonitor::readEvents()
{
    // Signals are sent after the queue is drained: a receiver may stop (and close) this monitor.
    enum class Notice { down, tapped, cancelled };
    QList<std::pair<Notice, std::chrono::milliseconds>> notices;
    while (m_display && XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            lookUpShiftKeycodes();
            continue;
        }
        XGenericEventCookie *cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_xiOpcode || !XGetEventData(m_display, cookie))
            continue;
        const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
        const quint32 key = keyOfDevice(raw->deviceid, raw->detail);
        const bool isLeftShift = m_shiftKeycodes.contains(raw->detail);
        if (cookie->evtype == XI_RawKeyPress) {
            const bool repeat = (raw->flags & XIKeyRepeat) != 0 || m_keysDown.contains(key);
            if (!repeat) {
                if (m_candidate) {
                    // Another key (or the other Shift key) went down before the release: a chord.
                    m_candidate.reset();
                    notices.append({Notice::cancelled, {}});
                }
                if (isLeftShift && m_keysDown.isEmpty() && !m_ignorePress()) {
                    m_candidate = Candidate{key, raw->time};
                    notices.append({Notice::down, {}});
                }
            }
            m_keysDown.insert(key);
        } else if (cookie->evtype == XI_RawKeyRelease) {
            m_keysDown.remove(key);
            if (m_candidate && m_candidate->key == key) {
                // Server times are milliseconds that wrap around; the difference does not care.
                const auto held = static_cast<unsigned long>(raw->time - m_candidate->time) & 0xffffffffUL;
                m_candidate.reset();
                notices.append({Notice::tapped, std::chrono::milliseconds(held)});
            }
        }
        XFreeEventData(m_display, cookie);
    }
    QPointer<X11KeyMonitor> self(this);
    for (const auto &[notice, held] : notices) {
        if (!self || !m_display)
            break;
        switch (notice) {
        case Notice::down:
            Q_EMIT leftShiftDown();
            break;
        case Notice::tapped:
            Q_EMIT leftShiftTapped(held);
            break;
        case Notice::cancelled:
            Q_EMIT leftShiftCancelled();
            break;
        }
    }
}
