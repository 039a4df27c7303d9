/*
 * Defaults for monitors without a backend of their own: the keyboard is never held, no keys are
 * kept, and focus always counts as inside.
 */
#include "keymonitor.h"

KeyMonitor::~KeyMonitor() = default;

bool KeyMonitor::holdKeyboard()
{
    return false;
}

QList<KeyMonitor::HeldKey> KeyMonitor::releaseKeyboard()
{
    return {};
}

bool KeyMonitor::isHoldingKeyboard() const
{
    return false;
}

bool KeyMonitor::focusIsIn(quintptr /*window*/) const
{
    return true;
}

void KeyMonitor::watchFocus(quintptr /*window*/) {}
