#pragma once

#include "runningapplication.h"

// Synthesized key strokes for the copy and paste chords, sent to whichever window has the focus.
class KeySender
{
public:
    enum class Chord { copy, paste };
    // The four events of a chord, in the order they are sent.
    enum class Step { modifierDown, keyDown, keyUp, modifierUp };

    virtual ~KeySender();

    // False when no key can be synthesized (no display, no XTEST, or a keymap without the keys).
    virtual bool isAvailable() const = 0;
    // Sends one event of the chord. With `withShift` the modifier events press and release Shift
    // together with Control (terminal emulators copy and paste on Ctrl+Shift+C / V).
    virtual bool send(Chord chord, Step step, bool withShift) = 0;
    // True while the user holds any modifier key (Shift, Control, Alt, Super...).
    virtual bool modifiersHeld() const = 0;

    // How an application takes the copy and paste chords.
    enum class ChordStyle {
        control,      // Ctrl+C / Ctrl+V
        controlShift, // terminal emulators, where Ctrl+C interrupts the running program
        none,         // no copy chord we know of (xterm, rxvt, Emacs, gvim): no keys are sent; the
                      // selection is read from the PRIMARY selection, and nothing is pasted
    };
    // The one table of applications and their chords, matched on the lower-cased application id
    // and window class.
    static ChordStyle chordStyle(const RunningApplication &application);
};
