#include "x11keysender.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

X11KeySender::X11KeySender(std::shared_ptr<X11Connection> connection)
    : m_connection(std::move(connection))
{
    Display *display = m_connection->display();
    m_hasTest = m_connection->offersTest();
    m_control = XKeysymToKeycode(display, XK_Control_L);
    m_shift = XKeysymToKeycode(display, XK_Shift_L);
    m_c = XKeysymToKeycode(display, XK_c);
    m_v = XKeysymToKeycode(display, XK_v);
}

bool X11KeySender::isAvailable() const
{
    return m_hasTest && m_control && m_shift && m_c && m_v;
}

bool X11KeySender::press(unsigned keycode, bool down)
{
    const bool sent = XTestFakeKeyEvent(m_connection->display(), keycode, down ? True : False, CurrentTime);
    if (sent)
        m_connection->expectSyntheticKey(static_cast<int>(keycode), down);
    return sent;
}

bool X11KeySender::send(Chord chord, Step step, bool withShift)
{
    if (!isAvailable())
        return false;
    const unsigned key = chord == Chord::copy ? m_c : m_v;
    bool sent = true;
    switch (step) {
    case Step::modifierDown:
        sent = press(m_control, true) && (!withShift || press(m_shift, true));
        break;
    case Step::keyDown:
        sent = press(key, true);
        break;
    case Step::keyUp:
        sent = press(key, false);
        break;
    case Step::modifierUp:
        sent = (!withShift || press(m_shift, false)) && press(m_control, false);
        break;
    }
    m_connection->flush();
    return sent;
}

bool X11KeySender::modifiersHeld() const
{
    Display *display = m_connection->display();
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap *map = XGetModifierMapping(display);
    if (!map)
        return false;
    bool held = false;
    for (int i = 0; i < 8 * map->max_keypermod && !held; ++i) {
        const KeyCode code = map->modifiermap[i];
        if (code != 0 && (keys[code / 8] & (1 << (code % 8))))
            held = true;
    }
    XFreeModifiermap(map);
    return held;
}
