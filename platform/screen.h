// Monitor geometry for placing the main window.
#pragma once

namespace zucid {

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
};

struct MonitorInfo {
  Rect bounds;     // the monitor's full area
  Rect work_area;  // less the taskbar
  bool primary = false;
};

// The primary monitor.
MonitorInfo PrimaryMonitor();
// The first monitor of the system's monitor list.
MonitorInfo FirstMonitor();
// Whether the monitor nearest to `r` is the primary one.
bool IsOnPrimaryMonitor(const Rect& r);

}  // namespace zucid
