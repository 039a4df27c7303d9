// The end-to-end probe of the capture benchmark: it sends key strokes through XTEST itself and waits for
// the X server to report what they caused, so the time it prints holds no polling delay.
//
//   tapprobe tap PID [TIMEOUT_MS] [TAPS]
//     Double tap of the left Shift key (press, release, 100 ms, press, release), or TAPS taps 100 ms apart
//     (3: the triple tap of the quick-actions panel); prints the milliseconds from the last press to the map of a
//     top-level window of process PID (the window itself or the frame a reparenting window manager puts around it),
//     then that window's id. Windows of PID already mapped do not count.
//   tapprobe copy CHORD [TIMEOUT_MS]
//     Sends CHORD ("ctrl+c", "ctrl+shift+c") with 10 ms between the key events, as the application sends
//     its copy chord; prints the milliseconds from the first key event to the next change of the
//     CLIPBOARD selection's owner (the copying application taking the clipboard).
//
// Exits 0 after printing the figure, 1 on a timeout (and prints "timeout"), 2 on bad arguments or no display.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The pause between the two taps of a double tap: well inside the detector's tap window.
constexpr auto tapGap = 100ms;
// The pause between the key events of a chord.
constexpr auto chordGap = 10ms;
constexpr int defaultTimeoutMs = 10000;

// A window may go away between its event and our look at it: such errors are no reason to stop.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::optional<unsigned long> windowPid(Display *display, Window window, Atom pidAtom)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    std::optional<unsigned long> pid;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data) {
        if (type == XA_CARDINAL && format == 32 && count == 1)
            pid = *reinterpret_cast<unsigned long *>(data);
        XFree(data);
    }
    return pid;
}

// The window of `pid` that `mapped` is or directly holds (a window manager's frame holds its client one
// or two levels down); 0 when none.
Window clientOf(Display *display, Window mapped, unsigned long pid, Atom pidAtom, int depth = 2)
{
    if (windowPid(display, mapped, pidAtom) == pid)
        return mapped;
    if (depth == 0)
        return 0;
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, mapped, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i)
            found = clientOf(display, children[i], pid, pidAtom, depth - 1);
        if (children)
            XFree(children);
    }
    return found;
}

// Waits up to `timeoutMs` for the next event; false on a timeout.
bool nextEvent(Display *display, XEvent &event, Clock::time_point deadline)
{
    while (!XPending(display)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left));
    }
    XNextEvent(display, &event);
    return true;
}

void sendKey(Display *display, KeyCode code, bool press)
{
    XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
    XFlush(display);
}

int tap(Display *display, unsigned long pid, int timeoutMs, int taps)
{
    const Window root = DefaultRootWindow(display);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const KeyCode shift = XKeysymToKeycode(display, XStringToKeysym("Shift_L"));
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    for (int i = 1; i < taps; ++i) {
        sendKey(display, shift, true);
        sendKey(display, shift, false);
        std::this_thread::sleep_for(tapGap);
    }
    // Events that came before the last press (another window's map) are no answer to it.
    XSync(display, False);
    while (XPending(display)) {
        XEvent stale;
        XNextEvent(display, &stale);
    }
    const Clock::time_point start = Clock::now();
    sendKey(display, shift, true);
    sendKey(display, shift, false);

    const Clock::time_point deadline = start + std::chrono::milliseconds(timeoutMs);
    XEvent event;
    while (nextEvent(display, event, deadline)) {
        if (event.type != MapNotify || event.xmap.event != root)
            continue;
        const double ms = msSince(start);
        if (const Window client = clientOf(display, event.xmap.window, pid, pidAtom)) {
            std::printf("%.0f 0x%lx\n", ms, client);
            return 0;
        }
    }
    std::printf("timeout\n");
    return 1;
}

int copy(Display *display, const std::string &chord, int timeoutMs)
{
    int eventBase = 0;
    int errorBase = 0;
    if (!XFixesQueryExtension(display, &eventBase, &errorBase)) {
        std::fprintf(stderr, "no XFIXES extension\n");
        return 2;
    }
    std::vector<KeyCode> keys;
    for (size_t begin = 0; begin <= chord.size();) {
        size_t end = chord.find('+', begin);
        if (end == std::string::npos)
            end = chord.size();
        std::string name = chord.substr(begin, end - begin);
        if (name == "ctrl")
            name = "Control_L";
        else if (name == "shift")
            name = "Shift_L";
        else if (name == "alt")
            name = "Alt_L";
        const KeySym symbol = XStringToKeysym(name.c_str());
        const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
        if (!code) {
            std::fprintf(stderr, "unknown key: %s\n", name.c_str());
            return 2;
        }
        keys.push_back(code);
        begin = end + 1;
    }
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    XFixesSelectSelectionInput(display, DefaultRootWindow(display), clipboard, XFixesSetSelectionOwnerNotifyMask);
    XSync(display, False);

    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < keys.size(); ++i) {
        sendKey(display, keys[i], true);
        std::this_thread::sleep_for(chordGap);
    }
    for (size_t i = keys.size(); i-- > 0;) {
        sendKey(display, keys[i], false);
        if (i > 0)
            std::this_thread::sleep_for(chordGap);
    }

    const Clock::time_point deadline = start + std::chrono::milliseconds(timeoutMs);
    XEvent event;
    while (nextEvent(display, event, deadline)) {
        if (event.type == eventBase + XFixesSelectionNotify) {
            std::printf("%.0f\n", msSince(start));
            return 0;
        }
    }
    std::printf("timeout\n");
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || (std::strcmp(argv[1], "tap") != 0 && std::strcmp(argv[1], "copy") != 0)) {
        std::fprintf(stderr, "usage: %s tap PID [TIMEOUT_MS] [TAPS] | copy CHORD [TIMEOUT_MS]\n", argv[0]);
        return 2;
    }
    const int timeoutMs = argc > 3 ? std::atoi(argv[3]) : defaultTimeoutMs;
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(&ignoreErrors);
    int status = 2;
    if (std::strcmp(argv[1], "tap") == 0)
        status =
            tap(display, std::strtoul(argv[2], nullptr, 10), timeoutMs, argc > 4 ? std::max(2, std::atoi(argv[4])) : 2);
    else
        status = copy(display, argv[2], timeoutMs);
    XCloseDisplay(display);
    return status;
}
