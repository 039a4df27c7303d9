#pragma once

#include "platform/keymonitor.h"

#include <QSet>

#include <functional>

class QSocketNotifier;
struct _XDisplay;

// The X11 key monitor: XInput2 raw key events of the master keyboards, on a display connection of
// its own that a socket notifier watches, so nothing polls. The left Shift key is the key whose
// unshifted keysym is Shift_L in the current keymap (looked up again when the keymap changes).
// Raw events reach us whichever window has the focus; presses while one of our own windows has the
// focus are dropped, since those keys are meant for our windows.
class X11KeyMonitor final : public KeyMonitor
{
    Q_OBJECT
public:
    // `ignorePress` is asked at each press; a true answer drops it. Without one, a press is dropped
    // while a window of this application has the input focus.
    explicit X11KeyMonitor(std::function<bool()> ignorePress = {}, QObject *parent = nullptr);
    ~X11KeyMonitor() override;

    bool start() override;
    void stop() override;
    bool isRunning() const override { return m_display != nullptr; }

private:
    void readEvents();
    void lookUpShiftKeycodes();

    std::function<bool()> m_ignorePress;
    _XDisplay *m_display = nullptr;
    int m_xiOpcode = 0;
    QSocketNotifier *m_notifier = nullptr;
    QSet<int> m_shiftKeycodes;
    // Keys seen down, per device, so that a press without a release in between counts as a repeat.
    QSet<quint32> m_keysDown;
};
