#include "daemon/app/form_view_win.h"

#include <windowsx.h>

#include <utility>

#include "platform/dialogs.h"
#include "platform/wide_text.h"

namespace zucid {
namespace {

constexpr UINT_PTR kMarqueeTimer = 1;

bool Inside(const RECT& r, POINT p) { return PtInRect(&r, p) != FALSE; }

}  // namespace

Win32FormView::Win32FormView(HINSTANCE instance) : instance_(instance) {}

Win32FormView::~Win32FormView() {
  if (window_) SetDialogOwner(nullptr);
  tray_.reset();
  notice_.reset();
  dimmer_.reset();
  form_ = nullptr;  // the form may be gone already; the window must not call it
  // The members close the windows (form first, then its owner) and then free
  // what they drew with.
}

bool Win32FormView::Create(TfmMain* form) {
  form_ = form;
  icon_large_ = LoadProgramIcon(instance_, 32);
  icon_small_ = LoadProgramIcon(instance_, 16);
  painter_.SetIcon(icon_large_.get());

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance_;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);

  // The application's own window: hidden, a tool window, owner of the form, so
  // that the process never gets a taskbar button.
  app_.reset(CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"ZuCIDDaemon", WS_POPUP, 0, 0, 0, 0,
                             nullptr, nullptr, instance_, nullptr));

  fonts_ = MakeFormFonts();
  edit_brush_.reset(CreateSolidBrush(theme::kEditBack));

  const FormModel& m = form_->form();
  // WndProc takes the window into window_ as soon as it exists.
  if (!CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, Widen(m.caption).c_str(),
                       WS_POPUP | WS_CLIPCHILDREN, m.left, m.top, m.width, m.height, app_.get(),
                       nullptr, instance_, this)) {
    return false;
  }
  SendMessageW(hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_large_.get()));
  SendMessageW(hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_small_.get()));
  tray_ = std::make_unique<TrayIcon>(hwnd(), icon_small_.get());
  controls_.Create(hwnd(), instance_, m, fonts_);
  form_->mm_Msg().on_change = [this] { SyncLogPane(); };
  // Message boxes belong to the form from now on: it takes no input while one is open.
  SetDialogOwner(hwnd());
  Refresh();
  return true;
}

HWND Win32FormView::ChildOf(const Control& control) const {
  return controls_.ChildOf(form_->form(), control);
}

RECT Win32FormView::PaintedRect(const Control& control) const {
  return painter_.PaintedRect(form_->form(), control);
}

void Win32FormView::RefreshPainted(const Control& control) {
  if (!window_ || !form_) return;
  // The text may have become shorter: the old place is drawn again too.
  const RECT now = PaintedRect(control);
  RECT area = now;
  auto last = painted_.find(&control);
  if (last != painted_.end()) UnionRect(&area, &now, &last->second);
  painted_[&control] = now;
  InvalidateRect(hwnd(), &area, FALSE);
}

void Win32FormView::Show() {
  ShowWindow(hwnd(), SW_SHOW);
  UpdateWindow(hwnd());
}

void Win32FormView::ApplyBounds() {
  const FormModel& m = form_->form();
  SetWindowPos(hwnd(), nullptr, m.left, m.top, m.width, m.height, SWP_NOZORDER | SWP_NOACTIVATE);
  controls_.Layout(m);
  InvalidateRect(hwnd(), nullptr, FALSE);
}

void Win32FormView::Refresh() {
  if (!window_ || !form_) return;
  const FormModel& m = form_->form();
  controls_.Refresh(m);

  // The marquee runs only while its bar is shown.
  if (m.ProgressBar_CID.visible != marquee_running_) {
    marquee_running_ = m.ProgressBar_CID.visible;
    if (marquee_running_) {
      SetTimer(hwnd(), kMarqueeTimer, 30, nullptr);
    } else {
      KillTimer(hwnd(), kMarqueeTimer);
    }
  }
  InvalidateRect(hwnd(), nullptr, FALSE);
}

void Win32FormView::SyncLogPane() {
  if (!window_) return;
  controls_.SyncLogPane(form_->form(), form_->mm_Msg());
}

void Win32FormView::SetTrayIcon(bool active, const std::string& hint) {
  if (tray_) tray_->Set(active, hint);
}

void Win32FormView::HideApplicationWindow() {
  ShowWindow(app_.get(), SW_HIDE);
  SetWindowLongPtrW(app_.get(), GWL_EXSTYLE,
                    GetWindowLongPtrW(app_.get(), GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
}

void Win32FormView::BringToFront() {
  SetWindowPos(hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(hwnd());
}

void Win32FormView::FocusSetFocusEdit() {
  Refresh();  // ed_SetFocus was just made visible
  if (HWND edit = ChildOf(form_->form().ed_SetFocus)) SetFocus(edit);
}

void Win32FormView::SetDimmed(bool dimmed) {
  if (!dimmed) {
    dimmer_.reset();
    return;
  }
  if (dimmer_ || !window_) return;
  static const wchar_t kDimmerClass[] = L"ZuCIDDimmer";
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance_;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = kDimmerClass;
  RegisterClassExW(&wc);  // fails harmlessly when already registered
  RECT r;
  GetWindowRect(hwnd(), &r);
  dimmer_.reset(CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kDimmerClass,
                                L"", WS_POPUP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                hwnd(), nullptr, instance_, nullptr));
  if (!dimmer_) return;
  SetLayeredWindowAttributes(dimmer_.get(), 0, 150, LWA_ALPHA);
  ShowWindow(dimmer_.get(), SW_SHOWNOACTIVATE);
}

void Win32FormView::RequestClose() { PostMessageW(hwnd(), WM_CLOSE, 0, 0); }

void Win32FormView::BeginDrag() {
  ReleaseCapture();
  SendMessageW(hwnd(), WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

Win32FormView::Hit Win32FormView::HitTest(POINT p) const {
  const FormModel& m = form_->form();
  if (Inside(PaintedRect(m.btnWinMin), p)) return Hit::kMinimise;
  const std::pair<const Control*, Hit> clickable[] = {
      {&m.ck_View, Hit::kCheckView},      {&m.ck_AutoLogin, Hit::kCheckAutoLogin},
      {&m.ck_pw90day, Hit::kCheckPw90},   {&m.ck_AutoScroll, Hit::kCheckAutoScroll},
      {&m.lbl_View, Hit::kLabelView},     {&m.lbl_AutoLogin, Hit::kLabelAutoLogin},
      {&m.lbl__pw90day, Hit::kLabelPw90}, {&m.lbl_AutoScroll, Hit::kLabelAutoScroll},
  };
  for (const auto& [ctl, hit] : clickable) {
    if (ctl->visible && Inside(PaintedRect(*ctl), p)) return hit;
  }
  // Inside the group box only its rights label drags; the status bar takes nothing.
  const RECT group{kGroupLeft, kGroupTop, kGroupLeft + m.GroupBox_CID.width,
                   kGroupTop + m.GroupBox_CID.height};
  if (Inside(group, p)) return Inside(PaintedRect(m.lbl_GetEnv), p) ? Hit::kDrag : Hit::kNone;
  if (Inside(PaintedRect(m.StatusBar), p)) return Hit::kNone;
  return Hit::kDrag;  // the background and every plain label
}

void Win32FormView::Press(Hit hit) {
  FormModel& m = form_->form();
  auto toggle = [&](Control& box, void (TfmMain::*handler)()) {
    box.checked = !box.checked;
    InvalidateRect(hwnd(), nullptr, FALSE);
    if (handler) (form_->*handler)();
  };
  switch (hit) {
    case Hit::kCheckView:
      toggle(m.ck_View, &TfmMain::ck_ViewClick);
      break;
    case Hit::kCheckAutoLogin:
      toggle(m.ck_AutoLogin, &TfmMain::ck_AutoLoginClick);
      break;
    case Hit::kCheckPw90:
      toggle(m.ck_pw90day, &TfmMain::ck_pw90dayClick);
      break;
    case Hit::kCheckAutoScroll:
      toggle(m.ck_AutoScroll, nullptr);
      break;
    case Hit::kLabelView:
      form_->lbl_ViewClick();
      break;
    case Hit::kLabelAutoLogin:
      form_->lbl_AutoLoginClick();
      break;
    case Hit::kLabelPw90:
      form_->lbl__pw90dayClick();
      break;
    case Hit::kLabelAutoScroll:
      form_->lbl_AutoScrollClick();
      break;
    default:
      break;
  }
}

LRESULT CALLBACK Win32FormView::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Win32FormView* self;
  if (msg == WM_NCCREATE) {
    self = static_cast<Win32FormView*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->window_.reset(hwnd);
  } else {
    self = reinterpret_cast<Win32FormView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  return self && self->form_ ? self->Handle(msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT Win32FormView::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  if (tray_ && tray_->OnTaskbarCreated(msg)) return 0;
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT covers every pixel
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      OnButtonDown(msg, lp);
      return 0;
    case WM_LBUTTONUP:
      OnButtonUp(lp);
      return 0;
    case WM_SETCURSOR:
      if (OnSetCursor(wp, lp)) return TRUE;
      break;
    case WM_TIMER:
      if (wp != kMarqueeTimer) break;
      OnMarqueeTick();
      return 0;
    case WM_COMMAND:
      OnCommand(wp, lp);
      return 0;
    case WM_DRAWITEM:
      FormPainter::DrawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
      return TRUE;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      return OnControlColor(wp);
    case kTrayMessage:
      OnTrayMessage(lp);
      return 0;
    case WM_QUERYENDSESSION:
      return form_->OnQueryEndSession() ? TRUE : FALSE;
    case WM_ENDSESSION:
      OnEndSession(wp != FALSE);
      return 0;
    case WM_CLOSE:
      CloseNow();
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd(), msg, wp, lp);
}

void Win32FormView::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd(), &ps);
  RECT rc;
  GetClientRect(hwnd(), &rc);
  // Double-buffered, and only the part that needs it: the seconds label alone
  // is drawn every second all day. The picture is a bitmap in the process's
  // own memory (a DIB), so drawing it is no round trip to the display.
  const RECT& dirty = ps.rcPaint;
  const int w = dirty.right - dirty.left, h = dirty.bottom - dirty.top;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  ScopedBitmap bitmap(w > 0 && h > 0
                          ? CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0)
                          : nullptr);
  ScopedCreateDC mem(CreateCompatibleDC(dc));
  if (mem && bitmap) {
    ScopedSelectObject use(mem.get(), bitmap.get());
    SetViewportOrgEx(mem.get(), -dirty.left, -dirty.top, nullptr);
    const FormModel& m = form_->form();
    painter_.Paint(mem.get(), rc, m, controls_.EditFrames(m), marquee_step_);
    SetViewportOrgEx(mem.get(), 0, 0, nullptr);
    BitBlt(dc, dirty.left, dirty.top, w, h, mem.get(), 0, 0, SRCCOPY);
  }
  EndPaint(hwnd(), &ps);
}

void Win32FormView::OnButtonDown(UINT msg, LPARAM lp) {
  POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  Hit hit = HitTest(p);
  if (hit == Hit::kMinimise) {
    form_->btnWinMinMouseDown();
  } else if (hit == Hit::kDrag) {
    form_->imgTopMouseDown();  // either mouse button drags
  } else if (msg == WM_LBUTTONDOWN && hit != Hit::kNone) {
    pressed_ = hit;  // a click: acted on when the button comes up over it
    SetCapture(hwnd());
  }
}

void Win32FormView::OnButtonUp(LPARAM lp) {
  Hit pressed = std::exchange(pressed_, Hit::kNone);
  if (GetCapture() == hwnd()) ReleaseCapture();
  POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  if (pressed != Hit::kNone && HitTest(p) == pressed) Press(pressed);
}

bool Win32FormView::OnSetCursor(WPARAM wp, LPARAM lp) {
  if (reinterpret_cast<HWND>(wp) != hwnd() || LOWORD(lp) != HTCLIENT) return false;
  POINT p;
  GetCursorPos(&p);
  ScreenToClient(hwnd(), &p);
  if (HitTest(p) != Hit::kMinimise) return false;
  SetCursor(LoadCursorW(nullptr, IDC_HAND));
  return true;
}

void Win32FormView::OnMarqueeTick() {
  marquee_step_ = (marquee_step_ + 6) % kMarqueeSteps;
  RECT r = PaintedRect(form_->form().ProgressBar_CID);
  InvalidateRect(hwnd(), &r, FALSE);
}

void Win32FormView::OnCommand(WPARAM wp, LPARAM lp) {
  const int id = LOWORD(wp);
  if (lp == 0) {  // the tray menu
    if (id == kMenuMain) form_->pm_MainClick();
    if (id == kMenuExit) form_->pm_ExitClick();
    return;
  }
  controls_.OnCommand(*form_, id, HIWORD(wp));
}

LRESULT Win32FormView::OnControlColor(WPARAM wp) {
  HDC dc = reinterpret_cast<HDC>(wp);
  SetTextColor(dc, theme::kText);
  SetBkColor(dc, theme::kEditBack);
  return reinterpret_cast<LRESULT>(edit_brush_.get());
}

void Win32FormView::OnTrayMessage(LPARAM lp) {
  if (lp == WM_LBUTTONDBLCLK) form_->trayMainDblClick();
  if ((lp == WM_RBUTTONUP || lp == WM_CONTEXTMENU) && tray_) tray_->ShowMenu();
}

// Windows may end the process as soon as WM_ENDSESSION returns, so a session
// that really ends is closed here and now, not through a posted WM_CLOSE.
void Win32FormView::OnEndSession(bool ending) {
  form_->OnEndSession(ending);
  if (ending) CloseNow();
}

void Win32FormView::CloseNow() {
  if (!form_->FormCloseQuery()) return;
  form_->FormClose();
  // A nested close (a log-off during the close query's waits) may have ended the window already.
  if (window_) DestroyWindow(hwnd());
}

void Win32FormView::OnDestroy() {
  KillTimer(hwnd(), kMarqueeTimer);
  SetDialogOwner(nullptr);
  tray_.reset();  // out of the notification area while the window still exists
  form_->mm_Msg().on_change = nullptr;
  form_->FormDestroy();
  window_.release();  // being destroyed by whoever called DestroyWindow
  form_->loop().Quit(0);
}

void Win32FormView::ShowUpdateNotice(bool create) {
  if (!notice_) notice_ = std::make_unique<UpdateNoticeWindow>(instance_, fonts_.ui.get());
  notice_->Show(form_, create);
}

void Win32FormView::RefreshUpdateNotice() {
  if (notice_) notice_->Refresh();
}

void Win32FormView::CloseUpdateNotice() {
  if (notice_) notice_->Close();
}

void Win32FormView::UpdateNoticeSize(int* width, int* height) {
  const SIZE size = UpdateNoticeWindow::OuterSize();
  *width = size.cx;
  *height = size.cy;
}

}  // namespace zucid
