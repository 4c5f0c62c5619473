/*
 * Reads monitor geometry from Win32 and converts its edge-based RECTs into left, top, width and
 * height.
 */
#include <windows.h>

#include "platform/screen.h"

namespace zucid {
namespace {

Rect ToRect(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

MonitorInfo Describe(HMONITOR m) {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  // On failure the result is all zero and not primary.
  if (!GetMonitorInfoW(m, &mi)) return {};
  return {ToRect(mi.rcMonitor), ToRect(mi.rcWork), (mi.dwFlags & MONITORINFOF_PRIMARY) != 0};
}

BOOL CALLBACK TakeFirst(HMONITOR m, HDC, LPRECT, LPARAM data) {
  *reinterpret_cast<HMONITOR*>(data) = m;
  return FALSE;  // the first one is enough
}

}  // namespace

MonitorInfo PrimaryMonitor() {
  // Point (0, 0) lies on the primary monitor, and the flag makes the primary the answer even if no
  // monitor holds it.
  return Describe(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

MonitorInfo FirstMonitor() {
  HMONITOR first = nullptr;
  EnumDisplayMonitors(nullptr, nullptr, TakeFirst, reinterpret_cast<LPARAM>(&first));
  // When no monitor was enumerated, first stays null and the primary monitor is used.
  return first ? Describe(first) : PrimaryMonitor();
}

bool IsOnPrimaryMonitor(const Rect& r) {
  RECT rc{r.left, r.top, r.left + r.width, r.top + r.height};
  return Describe(MonitorFromRect(&rc, MONITOR_DEFAULTTONEAREST)).primary;
}

}  // namespace zucid
