/*
 * Builds and runs an ownerless topmost notice window whose caption, place, label and button all
 * come from the form's fmUpdateNotice model. Show creates the window, or brings an open one
 * forward, then moves it to the model's place. Refresh copies the button's text and enabled state
 * and repaints. WndProc binds each HWND to its object on WM_NCCREATE and routes messages to
 * Handle. On WM_DESTROY the handles are cleared and the form is told through UpdateNoticeDestroyed
 * while form_ is still set.
 */
#include "daemon/app/update_notice_win.h"

#include "daemon/app/form_paint_win.h"
#include "daemon/app/main_form.h"
#include "platform/wide_text.h"

namespace zucid {
namespace {

constexpr int kButtonId = 1;
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_TOPMOST;

}  // namespace

UpdateNoticeWindow::~UpdateNoticeWindow() {
  form_ = nullptr;  // the form is going: the window must not call it
  // DestroyWindow sends WM_DESTROY to Handle before it returns; with form_ already null,
  // UpdateNoticeDestroyed is skipped.
  if (window_) DestroyWindow(window_);
}

SIZE UpdateNoticeWindow::OuterSize() {
  RECT r{0, 0, UpdateNoticeModel::kClientWidth, UpdateNoticeModel::kClientHeight};
  // Grows the model's fixed client rectangle by the frame and caption that kStyle and kExStyle
  // add, so the created window's client area has the model's size.
  AdjustWindowRectEx(&r, kStyle, FALSE, kExStyle);
  return {r.right - r.left, r.bottom - r.top};
}

bool UpdateNoticeWindow::Create() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance_;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClassName;
  // Registration is repeated on every Create; once the class exists the call fails, the result is
  // not checked, and the first registration is used.
  RegisterClassExW(&wc);
  // The brush is made once and kept for every later window.
  if (!background_) background_.reset(CreateSolidBrush(theme::kBackground));

  const UpdateNoticeModel& n = form_->form().fmUpdateNotice;
  const SIZE size = OuterSize();
  // Passing this as the create parameter lets WndProc set window_ during WM_NCCREATE, before
  // CreateWindowExW returns.
  if (!CreateWindowExW(kExStyle, kClassName, Widen(n.caption).c_str(), kStyle, n.left, n.top,
                       size.cx, size.cy, nullptr, nullptr, instance_, this)) {
    return false;
  }
  const Control& b = n.btn_AutoUpdate;
  button_ = CreateWindowExW(0, L"BUTTON", Widen(b.text).c_str(),
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, b.left, b.top,
                            b.width, b.height, window_,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kButtonId)), instance_,
                            nullptr);
  SendMessageW(button_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  return true;
}

void UpdateNoticeWindow::Show(TfmMain* form, bool create) {
  form_ = form;
  const UpdateNoticeModel& n = form_->form().fmUpdateNotice;
  if (create) {
    // A create replaces any open notice. Because form_ was already set above, the old window's
    // WM_DESTROY reaches the form before the new window exists.
    if (window_) DestroyWindow(window_);
    if (!Create()) return;
    ShowWindow(window_, SW_SHOWNORMAL);
  } else if (window_) {
    // Restored, to the foreground, and on top again.
    ShowWindow(window_, SW_RESTORE);
    SetForegroundWindow(window_);
    // Dropping and setting HWND_TOPMOST again puts the window back at the top of the topmost
    // windows.
    SetWindowPos(window_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    BringWindowToTop(window_);
  }
  // Runs after both branches, so a brought-forward notice also moves to the model's current left
  // and top; nothing happens when creation failed or no window is open.
  if (window_) {
    SetWindowPos(window_, nullptr, n.left, n.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void UpdateNoticeWindow::Refresh() {
  if (!window_ || !form_) return;
  const Control& b = form_->form().fmUpdateNotice.btn_AutoUpdate;
  SetWindowTextW(button_, Widen(b.text).c_str());
  EnableWindow(button_, b.enabled);
  InvalidateRect(window_, nullptr, TRUE);
  UpdateWindow(window_);
}

void UpdateNoticeWindow::Close() {
  if (window_) DestroyWindow(window_);
}

void UpdateNoticeWindow::Paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window_, &ps);
  RECT client;
  GetClientRect(window_, &client);
  FillRect(dc, &client, background_.get());
  if (form_) {
    // The right edge keeps the label's right margin from the model. With kClientWidth 300, left 10
    // and width 280 the margin is 10, so a client 300 wide gives a right edge of 290.
    const Control& l = form_->form().fmUpdateNotice.lblVersion;
    // Anchored left, top and right: the label spans the width less its margins.
    RECT r{l.left, l.top, client.right - (UpdateNoticeModel::kClientWidth - l.left - l.width),
           l.top + l.height};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, theme::kText);
    HGDIOBJ old = SelectObject(dc, font_);
    const std::wstring text = Widen(l.text);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
  }
  EndPaint(window_, &ps);
}

LRESULT CALLBACK UpdateNoticeWindow::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<UpdateNoticeWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->window_ = hwnd;
  }
  auto* self = reinterpret_cast<UpdateNoticeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages before WM_NCCREATE, or after WM_DESTROY reset the user data, go to the default
  // procedure.
  if (!self || self->window_ != hwnd) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->Handle(msg, wp, lp);
}

LRESULT UpdateNoticeWindow::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      // Claims the erase: Paint fills the whole client area itself.
      return 1;
    case WM_DRAWITEM:
      FormPainter::DrawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
      return TRUE;
    case WM_COMMAND:
      // Only a click of the notice's own button reaches the form, and only while form_ is set.
      if (LOWORD(wp) == kButtonId && HIWORD(wp) == BN_CLICKED && form_) form_->btn_AutoUpdateClick();
      return 0;
    case WM_CLOSE:
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY: {
      // The handle is kept before clearing window_ because the user data must be reset on that
      // very window.
      HWND gone = window_;
      window_ = nullptr;
      button_ = nullptr;
      SetWindowLongPtrW(gone, GWLP_USERDATA, 0);
      if (form_) form_->UpdateNoticeDestroyed();
      return 0;
    }
  }
  return DefWindowProcW(window_, msg, wp, lp);
}

}  // namespace zucid
