#include "keymonitor.h"

KeyMonitor::~KeyMonitor() = default;
