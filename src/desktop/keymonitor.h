#pragma once

#include <QObject>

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

protected:
    bool ignoresPress() const { return m_ignorePress && m_ignorePress(); }

private:
    std::function<bool()> m_ignorePress;
};
