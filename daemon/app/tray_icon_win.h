// The daemon's icon in the notification area and the menu its right click opens.
#pragma once

#include <windows.h>

#include <string>

namespace zucid {

class TrayIcon {
 public:
  // What the icon sends its window: WM_APP + 10 with the icon's id in wParam
  // and the mouse message in lParam.
  static constexpr UINT kMessage = WM_APP + 10;
  static constexpr UINT kId = 1;
  // The menu's items, sent to the window as WM_COMMAND with lParam 0.
  static constexpr UINT kMenuMain = 1001;  // "Vo-RUV"
  static constexpr UINT kMenuExit = 1002;  // "Exit &"

  // The icon of `window`, shown with `icon` once Set() makes it active.
  TrayIcon(HWND window, HICON icon);
  ~TrayIcon();  // the icon leaves the notification area with us
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Adds the icon, or updates its tip, or removes it.
  void Set(bool active, const std::string& hint);
  // True for the shell's "TaskbarCreated" broadcast: a restarted shell has
  // lost every icon, so ours is added again.
  bool OnTaskbarCreated(UINT msg);
  // Opens the menu at the mouse; the choice arrives as WM_COMMAND.
  void ShowMenu();

 private:
  HWND window_;
  HICON icon_;
  UINT taskbar_created_;
  bool added_ = false;
  std::string hint_;
};

}  // namespace zucid
