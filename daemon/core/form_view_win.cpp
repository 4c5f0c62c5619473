/*
 * Win32 window that draws TfmMain's form model and forwards window messages to it. Create
 * registers the class and makes a hidden tool window to own the form. It then creates the popup,
 * passing this through the create parameters so that WndProc binds the HWND to the object at
 * WM_NCCREATE. Later messages find the object through GWLP_USERDATA and go to Handle, which paints
 * double-buffered and asks the form before closing. On WM_DESTROY, Handle detaches from the form
 * and quits its message loop; the window repaints whenever the form's message list reports a
 * change.
 */
#include "daemon/core/form_view_win.h"

#include <shellapi.h>

#include <algorithm>

#include "platform/wide_text.h"

namespace zucid {
namespace {

constexpr COLORREF kBackground = RGB(37, 37, 37);

COLORREF ToColorRef(std::uint32_t rgb) {
  // COLORREF keeps red in the low byte, the reverse of 0xRRGGBB, so the channels are unpacked:
  // 0x336699 becomes RGB(0x33, 0x66, 0x99).
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

HFONT MakeFont(const wchar_t* face, int points, bool bold) {
  HDC screen = GetDC(nullptr);
  // A negative height asks for character height in pixels; at 96 dots per inch, 9 points gives
  // -MulDiv(9, 96, 72) = -12.
  int height = -MulDiv(points, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(nullptr, screen);
  return CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                     HANGUL_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face);
}

}  // namespace

Win32FormView::Win32FormView(HINSTANCE instance) : instance_(instance) {}

Win32FormView::~Win32FormView() {
  // Removed first, while hwnd_ still identifies the icon.
  SetTrayIcon(false, {});
  form_ = nullptr;  // the form may be gone already; the window must not call it
  // With form_ null, WndProc sends the WM_DESTROY this triggers to DefWindowProcW instead of
  // Handle.
  if (hwnd_) DestroyWindow(hwnd_);
  if (app_) DestroyWindow(app_);
  for (HFONT f : {label_font_, bold_font_, log_font_}) {
    if (f) DeleteObject(f);
  }
}

bool Win32FormView::Create(TfmMain* form) {
  form_ = form;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance_;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);

  // The application's own window: hidden, a tool window, owner of the form, so
  // that the process never gets a taskbar button.
  app_ = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"ZuCIDDaemon", WS_POPUP, 0, 0, 0, 0, nullptr,
                         nullptr, instance_, nullptr);

  const FormModel& m = form_->form();
  // `this` travels in lpCreateParams to WndProc, which already sets hwnd_ during this call, before
  // CreateWindowExW returns.
  hwnd_ = CreateWindowExW(0, kClassName, Widen(m.caption).c_str(), WS_POPUP | WS_CLIPCHILDREN,
                          m.left, m.top, m.width, m.height, app_, nullptr, instance_, this);
  label_font_ = MakeFont(L"Gulim", 9, false);
  bold_font_ = MakeFont(L"Gulim", 9, true);
  log_font_ = MakeFont(L"GulimChe", 9, false);
  // Cleared again at WM_DESTROY, so the message list stops invalidating a window that is going
  // away.
  form_->mm_Msg().on_change = [this] {
    if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
  };
  return hwnd_ != nullptr;
}

void Win32FormView::Show() {
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
}

void Win32FormView::ApplyBounds() {
  const FormModel& m = form_->form();
  SetWindowPos(hwnd_, nullptr, m.left, m.top, m.width, m.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32FormView::Refresh() { InvalidateRect(hwnd_, nullptr, FALSE); }

void Win32FormView::SetTrayIcon(bool active, const std::string& hint) {
  if (!hwnd_) return;
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd_;
  nid.uID = 1;
  if (!active) {
    if (tray_added_) Shell_NotifyIconW(NIM_DELETE, &nid);
    tray_added_ = false;
    return;
  }
  nid.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  nid.uCallbackMessage = kTrayMessage;
  nid.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  // szTip holds a fixed count of characters; cutting one short keeps the terminating zero that the
  // zero-initialised struct already holds.
  std::wstring tip = Widen(hint).substr(0, std::size(nid.szTip) - 1);
  std::copy(tip.begin(), tip.end(), nid.szTip);
  // A failed NIM_MODIFY leaves the icon counted as added. A failed NIM_ADD leaves it not added, so
  // the next call tries NIM_ADD again.
  tray_added_ = Shell_NotifyIconW(tray_added_ ? NIM_MODIFY : NIM_ADD, &nid) || tray_added_;
}

void Win32FormView::HideApplicationWindow() {
  ShowWindow(app_, SW_HIDE);
  SetWindowLongPtrW(app_, GWL_EXSTYLE, GetWindowLongPtrW(app_, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
}

void Win32FormView::BringToFront() { SetForegroundWindow(hwnd_); }

void Win32FormView::FocusSetFocusEdit() { SetFocus(hwnd_); }

// Posted rather than sent, so the close runs later through WM_CLOSE and FormCloseQuery.
void Win32FormView::RequestClose() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

LRESULT CALLBACK Win32FormView::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Win32FormView* self;
  if (msg == WM_NCCREATE) {
    self = static_cast<Win32FormView*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  } else {
    self = reinterpret_cast<Win32FormView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  // Messages that come before WM_NCCREATE, and every message once form_ is null, go to the default
  // procedure.
  return self && self->form_ ? self->Handle(msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT Win32FormView::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ERASEBKGND:
      // Nonzero tells Windows the background is done; Paint fills the whole client area itself, so
      // skipping the erase avoids flicker.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      RECT rc;
      GetClientRect(hwnd_, &rc);
      // Double-buffered: draw off screen, then copy once.
      HDC mem = CreateCompatibleDC(dc);
      HBITMAP bmp = CreateCompatibleBitmap(dc, rc.right, rc.bottom);
      HGDIOBJ old = SelectObject(mem, bmp);
      Paint(mem);
      BitBlt(dc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
      SelectObject(mem, old);
      DeleteObject(bmp);
      DeleteDC(mem);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_QUERYENDSESSION:
      return form_->OnQueryEndSession() ? TRUE : FALSE;
    case WM_CLOSE:
      // The window is destroyed only when the form agrees; otherwise it stays open.
      if (form_->FormCloseQuery()) {
        form_->FormClose();
        DestroyWindow(hwnd_);
      }
      return 0;
    case WM_DESTROY:
      SetTrayIcon(false, {});
      form_->mm_Msg().on_change = nullptr;
      form_->FormDestroy();
      // Nulled so that a later SetTrayIcon, such as the destructor's, returns at once.
      hwnd_ = nullptr;
      form_->loop().Quit(0);
      return 0;
    default:
      return DefWindowProcW(hwnd_, msg, wp, lp);
  }
}

void Win32FormView::Paint(HDC dc) {
  RECT rc;
  GetClientRect(hwnd_, &rc);
  HBRUSH bg = CreateSolidBrush(kBackground);
  FillRect(dc, &rc, bg);
  DeleteObject(bg);

  const FormModel& m = form_->form();
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old_font = SelectObject(dc, bold_font_);
  SetTextColor(dc, ToColorRef(m.lblTitle.color));
  std::wstring title = Widen(m.lblTitle.text);
  TextOutW(dc, m.lblTitle.left, m.lblTitle.top, title.c_str(), static_cast<int>(title.size()));

  // The log pane: the last lines that fit.
  SelectObject(dc, log_font_);
  SetTextColor(dc, RGB(255, 255, 255));
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  // At least 1, so the division below is never by zero.
  const int line_h = std::max<int>(tm.tmHeight, 1);
  const RECT pane{9, 381, rc.right - 8, 381 + 236};
  const auto& lines = form_->mm_Msg().lines();
  const std::size_t fit = static_cast<std::size_t>((pane.bottom - pane.top) / line_h);
  std::size_t first = lines.size() > fit ? lines.size() - fit : 0;
  int y = pane.top;
  for (std::size_t i = first; i < lines.size(); ++i, y += line_h) {
    std::wstring w = Widen(lines[i]);
    RECT r{pane.left, y, pane.right, y + line_h};
    // Each line is clipped to its own row; a line too long ends in an ellipsis rather than
    // wrapping.
    DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r,
              DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
  SelectObject(dc, old_font);
}

}  // namespace zucid
