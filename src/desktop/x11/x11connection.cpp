#include "x11connection.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <QThread>

// Xlib last: its macros (None, Bool, KeyPress...) clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace {
X11ErrorTrap *g_innermostTrap = nullptr;
bool g_trapFailed = false;

int recordError(Display *, XErrorEvent *)
{
    g_trapFailed = true;
    return 0;
}
} // namespace

std::shared_ptr<X11Connection> X11Connection::open()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    return std::shared_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display *display)
    : m_display(display)
    , m_root(DefaultRootWindow(display))
{
    auto *notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &X11Connection::drainEvents);
    // Replies read by our own requests can carry events into Xlib's queue without the socket
    // becoming readable again; deliver those before the loop sleeps.
    if (auto *dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (XQLength(m_display) > 0)
                drainEvents();
        });
    }
}

X11Connection::~X11Connection()
{
    XCloseDisplay(m_display);
}

X11Connection::XAtom X11Connection::atom(const char *name) const
{
    return XInternAtom(m_display, name, False);
}

void X11Connection::addEventHandler(const void *owner, EventHandler handler)
{
    m_handlers.emplace_back(owner, std::move(handler));
}

void X11Connection::removeEventHandlers(const void *owner)
{
    std::erase_if(m_handlers, [owner](const auto &entry) { return entry.first == owner; });
}

void X11Connection::forgetStaleSyntheticKeys()
{
    const auto stale = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    while (!m_syntheticKeys.empty() && m_syntheticKeys.front().sent < stale)
        m_syntheticKeys.pop_front();
}

void X11Connection::expectSyntheticKey(int keycode, bool press)
{
    forgetStaleSyntheticKeys();
    m_syntheticKeys.push_back({keycode, press, std::chrono::steady_clock::now()});
}

bool X11Connection::takeSyntheticKey(int keycode, bool press)
{
    forgetStaleSyntheticKeys();
    if (m_syntheticKeys.empty() || m_syntheticKeys.front().keycode != keycode || m_syntheticKeys.front().press != press)
        return false;
    m_syntheticKeys.pop_front();
    return true;
}

void X11Connection::flush()
{
    XFlush(m_display);
}

void X11Connection::drainEvents()
{
    if (m_draining) // a handler's own requests must not deliver events under it
        return;
    m_draining = true;
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        // A copy: a handler may add or remove handlers.
        const auto handlers = m_handlers;
        for (const auto &[owner, handler] : handlers)
            handler(event);
    }
    m_draining = false;
}

void X11Connection::checkExtensions()
{
    if (m_extensionsChecked)
        return;
    m_extensionsChecked = true;
    int opcode = 0;
    int event = 0;
    int error = 0;
    if (XQueryExtension(m_display, "XInputExtension", &opcode, &event, &error)) {
        int major = 2;
        int minor = 0;
        if (XIQueryVersion(m_display, &major, &minor) == Success && major >= 2)
            m_inputOpcode = opcode;
    }
    int major = 0;
    int minor = 0;
    m_test = XTestQueryExtension(m_display, &event, &error, &major, &minor);
}

std::optional<int> X11Connection::inputOpcode()
{
    checkExtensions();
    return m_inputOpcode;
}

bool X11Connection::offersTest()
{
    checkExtensions();
    return m_test;
}

X11ErrorTrap::X11ErrorTrap(Display *display)
    : m_display(display)
    , m_outer(g_innermostTrap)
{
    XSync(m_display, False); // errors of earlier requests are not ours
    m_previousHandler = reinterpret_cast<void *>(XSetErrorHandler(recordError));
    if (!m_outer)
        g_trapFailed = false;
    g_innermostTrap = this;
}

X11ErrorTrap::~X11ErrorTrap()
{
    XSync(m_display, False);
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(m_previousHandler));
    g_innermostTrap = m_outer;
}

bool X11ErrorTrap::failed()
{
    XSync(m_display, False);
    return g_trapFailed;
}
