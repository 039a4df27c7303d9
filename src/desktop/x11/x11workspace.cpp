#include "x11workspace.h"

#include "foundation/limits.h"
#include "x11clipboardreader.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <QList>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// _NET_ACTIVE_WINDOW source indication of a pager: window managers honour it without their
// focus-stealing prevention, as the user asked for the switch.
constexpr long sourcePager = 2;

// Reads a property as raw items; empty when it is absent or of another format.
QByteArray readProperty(Display *display, Window window, Atom property, Atom type, int format)
{
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    QByteArray result;
    if (XGetWindowProperty(display, window, property, 0, Limits::windowPropertyUnits, False, type, &actualType,
                           &actualFormat, &count, &remaining, &data)
            == Success
        && data) {
        if (actualType == type && actualFormat == format) {
            // Xlib hands 32-bit items as longs.
            const int itemSize = format == 32 ? int(sizeof(long)) : format / 8;
            result = QByteArray(reinterpret_cast<const char *>(data), int(count) * itemSize);
        }
        XFree(data);
    }
    return result;
}

unsigned long firstCardinal(const QByteArray &items)
{
    if (items.size() < int(sizeof(long)))
        return 0;
    long value = 0;
    memcpy(&value, items.constData(), sizeof(long));
    return static_cast<unsigned long>(value);
}

} // namespace

X11Workspace::X11Workspace(std::shared_ptr<X11Connection> connection, QObject *parent)
    : Workspace(parent)
    , m_connection(std::move(connection))
    , m_netActiveWindow(m_connection->atom("_NET_ACTIVE_WINDOW"))
{
    Display *display = m_connection->display();
    XWindowAttributes attributes;
    XGetWindowAttributes(display, m_connection->root(), &attributes);
    // Event masks are per client: this adds to, and does not disturb, other clients' selections.
    XSelectInput(display, m_connection->root(), attributes.your_event_mask | PropertyChangeMask);
    m_connection->flush();
    m_connection->addEventHandler(this, [this](const XEvent &event) {
        if (event.type == PropertyNotify && event.xproperty.window == m_connection->root()
            && event.xproperty.atom == m_netActiveWindow)
            activeWindowChanged();
    });
    m_lastActive = frontmostApplication();
}

X11Workspace::~X11Workspace()
{
    m_cancel->store(true);
    m_connection->removeEventHandlers(this);
}

void X11Workspace::activeWindowChanged()
{
    const std::optional<RunningApplication> front = frontmostApplication();
    if (!front) {
        m_lastActive.reset();
        return;
    }
    if (m_lastActive && isSameApplication(*m_lastActive, *front)) {
        m_lastActive = front; // another window of the same application
        return;
    }
    m_lastActive = front;
    Q_EMIT applicationActivated(*front);
}

X11Workspace::XWindow X11Workspace::activeWindow() const
{
    Display *display = m_connection->display();
    // An EWMH window manager names the active window, or None when no application is active
    // (the focus then rests on one of its own windows, which is no application).
    if (windowManagerSupports(m_netActiveWindow)) {
        X11ErrorTrap trap(display);
        const Window active =
            firstCardinal(readProperty(display, m_connection->root(), m_netActiveWindow, XA_WINDOW, 32));
        return trap.failed() ? 0 : active;
    }
    return focusedClientWindow();
}

X11Workspace::XWindow X11Workspace::focusedClientWindow() const
{
    Display *display = m_connection->display();
    X11ErrorTrap trap(display);
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(display, &focus, &revertTo);
    if (focus == None || focus == PointerRoot || focus == m_connection->root())
        return 0;
    // Climb to the child of the root window: the top-level (or the window manager's frame).
    Window window = focus;
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            break;
        window = parent;
    }
    if (trap.failed())
        return 0;
    return clientWindowBelow(window);
}

bool X11Workspace::hasProperty(XWindow window, X11Connection::XAtom property) const
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    const bool found = XGetWindowProperty(m_connection->display(), window, property, 0, 0, False, AnyPropertyType,
                                          &type, &format, &count, &remaining, &data)
            == Success
        && type != None;
    if (data)
        XFree(data);
    return found;
}

X11Workspace::XWindow X11Workspace::clientWindowBelow(XWindow top) const
{
    // The client is the window that carries WM_STATE: the top-level itself, or a child of the
    // window manager's frame.
    Display *display = m_connection->display();
    const Atom wmState = m_connection->atom("WM_STATE");
    QList<std::pair<Window, int>> queue{{top, 0}};
    while (!queue.isEmpty()) {
        const auto [window, depth] = queue.takeFirst();
        if (hasProperty(window, wmState))
            return window;
        if (depth >= Limits::windowFrameDepth)
            continue;
        Window root = 0;
        Window parent = 0;
        Window *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) && children) {
            for (unsigned i = 0; i < count; ++i)
                queue.append({children[i], depth + 1});
            XFree(children);
        }
    }
    return top; // no window manager: the top-level is the client
}

std::optional<RunningApplication> X11Workspace::applicationOf(XWindow window) const
{
    Display *display = m_connection->display();
    X11ErrorTrap trap(display);
    RunningApplication application;
    application.window = window;
    application.pid =
        qint64(firstCardinal(readProperty(display, window, m_connection->atom("_NET_WM_PID"), XA_CARDINAL, 32)));
    const Atom utf8 = m_connection->atom("UTF8_STRING");
    QByteArray id = readProperty(display, window, m_connection->atom("_GTK_APPLICATION_ID"), utf8, 8);
    if (id.isEmpty())
        id = readProperty(display, window, m_connection->atom("KDE_NET_WM_DESKTOP_FILE"), utf8, 8);
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(display, window, &hint)) {
        application.localizedName = QString::fromUtf8(hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    if (trap.failed())
        return std::nullopt; // the window went away while we read it
    application.bundleIdentifier = id.isEmpty() ? application.localizedName : QString::fromUtf8(id);
    return application;
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() const
{
    const XWindow window = activeWindow();
    if (window == 0)
        return std::nullopt;
    return applicationOf(window);
}

bool X11Workspace::windowManagerSupports(X11Connection::XAtom atom) const
{
    Display *display = m_connection->display();
    const QByteArray items =
        readProperty(display, m_connection->root(), m_connection->atom("_NET_SUPPORTED"), XA_ATOM, 32);
    const auto *atoms = reinterpret_cast<const long *>(items.constData());
    for (qsizetype i = 0; i < items.size() / qsizetype(sizeof(long)); ++i) {
        if (static_cast<Atom>(atoms[i]) == atom)
            return true;
    }
    return false;
}

bool X11Workspace::activate(const RunningApplication &application)
{
    if (application.window == 0)
        return false;
    Display *display = m_connection->display();
    X11ErrorTrap trap(display);
    if (windowManagerSupports(m_netActiveWindow)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = application.window;
        event.xclient.message_type = m_netActiveWindow;
        event.xclient.format = 32;
        event.xclient.data.l[0] = sourcePager;
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = 0;
        XSendEvent(display, m_connection->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XRaiseWindow(display, application.window);
        XSetInputFocus(display, application.window, RevertToParent, CurrentTime);
    }
    return !trap.failed();
}

bool X11Workspace::isTerminated(const RunningApplication &application) const
{
    if (application.pid > 0)
        return ::kill(pid_t(application.pid), 0) != 0 && errno == ESRCH;
    if (application.window == 0)
        return true;
    Display *display = m_connection->display();
    X11ErrorTrap trap(display);
    XWindowAttributes attributes;
    const bool exists = XGetWindowAttributes(display, application.window, &attributes) != 0;
    return trap.failed() || !exists;
}

bool X11Workspace::isWindowClosed(const RunningApplication &application) const
{
    if (isTerminated(application))
        return true;
    if (application.window == 0)
        return false;
    Display *display = m_connection->display();
    X11ErrorTrap trap(display);
    XWindowAttributes attributes;
    const bool exists = XGetWindowAttributes(display, application.window, &attributes) != 0;
    return trap.failed() || !exists;
}

QCoro::Task<PasteboardRead> X11Workspace::readSelection(RunningApplication application, Pasteboard::ReadOptions options)
{
    if (application.window == 0)
        co_return PasteboardRead{};
    // On a connection of its own, off the UI thread: the owner may be slow or never answer.
    const X11ClipboardReader::Source source{"PRIMARY", quint32(application.window)};
    QFuture<PasteboardRead> future = QtConcurrent::run(
        [display = QByteArray(DisplayString(m_connection->display())), options, source, cancel = m_cancel] {
            return X11ClipboardReader::read(display, options, cancel.get(), source);
        });
    PasteboardRead result = co_await future;
    co_return result;
}
