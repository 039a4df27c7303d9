#pragma once

#include "desktop/keysender.h"
#include "x11connection.h"

#include <memory>

// Key strokes through XTEST, with the key codes of Control_L, Shift_L, c and v looked up from the
// server's keymap.
class X11KeySender final : public KeySender
{
public:
    explicit X11KeySender(std::shared_ptr<X11Connection> connection);

    bool isAvailable() const override;
    bool send(Chord chord, Step step, bool withShift) override;
    bool modifiersHeld() const override;

private:
    bool press(unsigned keycode, bool down);

    std::shared_ptr<X11Connection> m_connection;
    bool m_hasTest = false;
    unsigned m_control = 0;
    unsigned m_shift = 0;
    unsigned m_c = 0;
    unsigned m_v = 0;
};
