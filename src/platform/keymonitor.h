#pragma once

#include <QObject>

// Watches the keyboard of the whole desktop for presses of the left Shift key. One backend per
// display system; the tap detector only sees the `leftShiftPressed` signal.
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

Q_SIGNALS:
    // A fresh press (not an auto-repeat) of the left Shift key that reached another application.
    void leftShiftPressed();
};
