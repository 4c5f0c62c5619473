#include "platform/screen.h"

namespace zucid {

// The host has no screen; the window model is placed on a common full-HD monitor.
MonitorInfo PrimaryMonitor() { return {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true}; }
MonitorInfo FirstMonitor() { return PrimaryMonitor(); }
bool IsOnPrimaryMonitor(const Rect&) { return true; }

}  // namespace zucid
