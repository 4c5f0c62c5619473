/*
 * Keeps one notification-area icon for a window. Set adds, modifies or deletes it, and added_
 * records whether the shell holds it. OnTaskbarCreated replays the last tip after the shell
 * restarts. ShowMenu pops up a two-item menu whose choice reaches the window as WM_COMMAND.
 */
#include "daemon/app/tray_icon_win.h"

#include <shellapi.h>

#include <algorithm>
#include <iterator>

#include "platform/scoped_handles_win.h"
#include "platform/wide_text.h"

namespace zucid {

TrayIcon::TrayIcon(HWND window, HICON icon)
    : window_(window), icon_(icon), taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated")) {}

TrayIcon::~TrayIcon() { Set(false, {}); }

void TrayIcon::Set(bool active, const std::string& hint) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = window_;
  nid.uID = kId;
  if (!active) {
    if (added_) Shell_NotifyIconW(NIM_DELETE, &nid);
    added_ = false;
    return;
  }
  hint_ = hint;
  nid.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  nid.uCallbackMessage = kMessage;
  nid.hIcon = icon_;
  // The tip is cut to the buffer's length minus one, so the zero-initialised nid keeps it
  // terminated; a longer hint loses its tail.
  std::wstring tip = Widen(hint).substr(0, std::size(nid.szTip) - 1);
  std::copy(tip.begin(), tip.end(), nid.szTip);
  added_ = Shell_NotifyIconW(added_ ? NIM_MODIFY : NIM_ADD, &nid) || added_;
}

bool TrayIcon::OnTaskbarCreated(UINT msg) {
  if (taskbar_created_ == 0 || msg != taskbar_created_) return false;
  if (added_) {
    // Cleared first so Set sends NIM_ADD, because the new shell has no icon to modify.
    added_ = false;
    Set(true, hint_);
  }
  return true;
}

void TrayIcon::ShowMenu() {
  ScopedMenu menu(CreatePopupMenu());
  if (!menu) return;
  AppendMenuW(menu.get(), MF_STRING, kMenuMain, L"Vo-RUV");
  AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu.get(), MF_STRING, kMenuExit, L"Exit &");
  POINT p;
  GetCursorPos(&p);
  SetForegroundWindow(window_);  // so that the menu closes when the user clicks elsewhere
  TrackPopupMenu(menu.get(), TPM_RIGHTBUTTON, p.x, p.y, 0, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
}

}  // namespace zucid
