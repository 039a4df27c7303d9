#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

// Watches the keyboard of the whole desktop for taps of the left Shift key. One backend per display
// system; the tap detector only sees its signals.
//
// A tap is a press of the left Shift key while no other key is down, released before any other key
// goes down: Shift as part of a chord (a capital letter, Ctrl+Shift+C, our own simulated chords)
// is never a tap. The decision falls at the release, so the monitor announces the press when it
// happens and then either the tap or its cancellation.
class KeyMonitor : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~KeyMonitor() override;

    // Starts watching; false when the display system offers no way to watch keys.
    virtual bool start() = 0;
    // Stops watching; no signal follows. Safe to call when not started.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // A key typed while the keyboard was held: the Qt key code, the modifiers held with it and the
    // text it types (empty for keys that type none, such as the arrows).
    struct HeldKey
    {
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool operator==(const HeldKey &) const = default;
    };

    // Holds the keyboard of the whole desktop for this application: the keys typed meanwhile reach
    // no window and are kept in order until releaseKeyboard(). Taps of the left Shift key are still
    // reported. False when the keyboard cannot be held (not running, no support, or another client
    // holds it); without a backend of its own, never.
    virtual bool holdKeyboard();
    // Lets the keyboard go and returns the keys typed while it was held, in order; nothing when it
    // was not held.
    virtual QList<HeldKey> releaseKeyboard();
    virtual bool isHoldingKeyboard() const;

    // Whether the display's input focus is in `window` (a native window of this application) or in
    // a window inside it. The window manager may tell the toolkit that a window is active before the
    // display has moved the focus there: keys let go in between would reach the application the user
    // came from. Without a backend of its own, always.
    virtual bool focusIsIn(quintptr window) const;
    // Emits focusEntered() when the input focus next comes into `window`; 0 stops watching.
    virtual void watchFocus(quintptr window);

    // Asked at each press of the left Shift key alone; a true answer makes it no tap (the key is
    // meant for one of our own windows). Without one, no press is ignored by the application.
    void setIgnorePress(std::function<bool()> ignorePress) { m_ignorePress = std::move(ignorePress); }

Q_SIGNALS:
    // A fresh press (not an auto-repeat) of the left Shift key alone: a tap may follow.
    void leftShiftDown();
    // The press announced by leftShiftDown() was released with no other key in between: a tap.
    // `heldFor` is how long the key was down, so the tap's press time is now - heldFor.
    void leftShiftTapped(std::chrono::milliseconds heldFor);
    // The press announced by leftShiftDown() became part of a chord: no tap.
    void leftShiftCancelled();
    // The input focus came into the window that watchFocus() names.
    void focusEntered();

protected:
    bool ignoresPress() const { return m_ignorePress && m_ignorePress(); }

private:
    std::function<bool()> m_ignorePress;
};
