#include "daemon/app/form_view_win.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <initializer_list>

#include "platform/screen.h"
#include "platform/wide_text.h"

namespace zucid {
namespace {

// The dark theme.
constexpr COLORREF kBackground = RGB(37, 37, 37);
constexpr COLORREF kText = RGB(255, 255, 255);
constexpr COLORREF kDimText = RGB(130, 130, 130);
constexpr COLORREF kFace = RGB(58, 58, 58);
constexpr COLORREF kFacePressed = RGB(84, 84, 84);
constexpr COLORREF kEdge = RGB(92, 92, 92);
constexpr COLORREF kEditBack = RGB(48, 48, 48);
constexpr COLORREF kAccent = RGB(0, 122, 204);
constexpr COLORREF kStatusBack = RGB(28, 28, 28);

constexpr int kGroupLeft = 8, kGroupTop = 218;
constexpr int kMarqueeTimer = 1;
constexpr int kFirstChildId = 2000;

COLORREF ToColorRef(std::uint32_t rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

int CALLBACK FaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool FaceInstalled(const wchar_t* face) {
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  bool found = false;
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesExW(dc, &lf, FaceFound, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  return found;
}

// The first installed face of `faces`; the designed one comes first, then
// faces that carry Hangul wherever the designed one is missing.
const wchar_t* PickFace(std::initializer_list<const wchar_t*> faces) {
  for (const wchar_t* f : faces) {
    if (FaceInstalled(f)) return f;
  }
  return *faces.begin();
}

HFONT MakeFont(const wchar_t* face, int points, bool bold) {
  HDC screen = GetDC(nullptr);
  int height = -MulDiv(points, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(nullptr, screen);
  return CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face);
}

void Fill(HDC dc, const RECT& r, COLORREF color) {
  SetDCBrushColor(dc, color);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void Frame(HDC dc, const RECT& r, COLORREF color) {
  SetDCBrushColor(dc, color);
  FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void Line(HDC dc, int x1, int y1, int x2, int y2, COLORREF color, int width = 1) {
  HPEN pen = CreatePen(PS_SOLID, width, color);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
  SelectObject(dc, old);
  DeleteObject(pen);
}

bool Inside(const RECT& r, POINT p) { return PtInRect(&r, p) != FALSE; }

RECT Inflated(RECT r, int by) {
  InflateRect(&r, by, by);
  return r;
}

// The program icon, drawn: a rounded blue tile with a white handset.
void DrawProgramIcon(HDC dc, int x, int y, int size) {
  HBRUSH tile = CreateSolidBrush(kAccent);
  HPEN none = CreatePen(PS_NULL, 0, 0);
  HGDIOBJ old_brush = SelectObject(dc, tile);
  HGDIOBJ old_pen = SelectObject(dc, none);
  const int round = std::max(4, size / 4);
  RoundRect(dc, x, y, x + size + 1, y + size + 1, round, round);
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
  DeleteObject(none);
  DeleteObject(tile);

  // Handset: two ear pieces joined by an arc.
  const int w = std::max(2, size / 8);
  HPEN pen = CreatePen(PS_SOLID, w, RGB(255, 255, 255));
  old_pen = SelectObject(dc, pen);
  HGDIOBJ hollow = SelectObject(dc, GetStockObject(NULL_BRUSH));
  const int m = size / 5;
  Arc(dc, x + m, y + m, x + size - m, y + size - m, x + size - m, y + size / 2, x + m,
      y + size / 2);
  SelectObject(dc, hollow);
  SelectObject(dc, old_pen);
  DeleteObject(pen);
  RECT left_ear{x + m - w / 2, y + size / 2 - w / 2, x + m + 2 * w, y + size / 2 + 2 * w};
  RECT right_ear{x + size - m - 2 * w, y + size / 2 - w / 2, x + size - m + w / 2,
                 y + size / 2 + 2 * w};
  Fill(dc, left_ear, RGB(255, 255, 255));
  Fill(dc, right_ear, RGB(255, 255, 255));
}

}  // namespace

Win32FormView::Win32FormView(HINSTANCE instance) : instance_(instance) {}

Win32FormView::~Win32FormView() {
  SetTrayIcon(false, {});
  SetDimmed(false);
  form_ = nullptr;  // the form may be gone already; the window must not call it
  if (hwnd_) DestroyWindow(hwnd_);
  if (app_) DestroyWindow(app_);
  for (HFONT f : {label_font_, label_bold_font_, log_font_, ui_font_, ui_bold_font_}) {
    if (f) DeleteObject(f);
  }
  for (HBRUSH b : {edit_brush_, back_brush_}) {
    if (b) DeleteObject(b);
  }
  for (HICON i : {icon_small_, icon_large_}) {
    if (i) DestroyIcon(i);
  }
}

HICON Win32FormView::ProgramIcon(int size) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPV5HEADER bi{};
  bi.bV5Size = sizeof bi;
  bi.bV5Width = size;
  bi.bV5Height = -size;
  bi.bV5Planes = 1;
  bi.bV5BitCount = 32;
  bi.bV5Compression = BI_RGB;
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, color);
  RECT all{0, 0, size, size};
  Fill(dc, all, RGB(0, 0, 0));
  DrawProgramIcon(dc, 0, 0, size - 1);
  SelectObject(dc, old);
  // Opaque where drawn, clear in the tile's cut corners.
  auto* px = static_cast<std::uint32_t*>(bits);
  for (int i = 0; i < size * size; ++i) px[i] |= (px[i] & 0xFFFFFF) ? 0xFF000000u : 0u;
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO ii{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&ii);
  DeleteObject(mask);
  DeleteObject(color);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return icon;
}

bool Win32FormView::Create(TfmMain* form) {
  form_ = form;
  icon_large_ = ProgramIcon(32);
  icon_small_ = ProgramIcon(16);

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
  app_ = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"ZuCIDDaemon", WS_POPUP, 0, 0, 0, 0, nullptr,
                         nullptr, instance_, nullptr);

  const wchar_t* label_face =
      PickFace({L"굴림", L"Gulim", L"NanumGothic", L"Noto Sans CJK KR", L"Malgun Gothic"});
  const wchar_t* log_face = PickFace(
      {L"굴림체", L"GulimChe", L"NanumGothicCoding", L"Noto Sans Mono CJK KR", L"NanumGothic"});
  const wchar_t* ui_face =
      PickFace({L"Segoe UI", L"Malgun Gothic", L"NanumGothic", L"Noto Sans CJK KR"});
  label_font_ = MakeFont(label_face, 9, false);
  label_bold_font_ = MakeFont(label_face, 9, true);
  log_font_ = MakeFont(log_face, 9, false);
  ui_font_ = MakeFont(ui_face, 9, false);
  ui_bold_font_ = MakeFont(ui_face, 9, true);
  edit_brush_ = CreateSolidBrush(kEditBack);
  back_brush_ = CreateSolidBrush(kBackground);
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");

  const FormModel& m = form_->form();
  hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, Widen(m.caption).c_str(),
                          WS_POPUP | WS_CLIPCHILDREN, m.left, m.top, m.width, m.height, app_,
                          nullptr, instance_, this);
  if (!hwnd_) return false;
  SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_large_));
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_small_));
  CreateChildren();
  form_->mm_Msg().on_change = [this] { SyncLogPane(); };
  Refresh();
  return true;
}

void Win32FormView::CreateChildren() {
  using F = FormModel;
  using T = TfmMain;
  children_ = {
      {&F::btn_OnOff, Kind::kButton, false, false, &T::btn_OnOffClick, nullptr},
      {&F::btn_Scheduler_On_Off, Kind::kButton, false, false, &T::btn_Scheduler_On_OffClick,
       nullptr},
      {&F::ed_ID, Kind::kEdit, false, false, nullptr, nullptr},
      {&F::ed_PW, Kind::kPassword, false, false, nullptr, nullptr},
      {&F::btn_Login, Kind::kButton, false, false, &T::btn_LoginClick, nullptr},
      {&F::btnHelp, Kind::kButton, true, false, &T::btnHelpClick, nullptr},
      {&F::btn_FindPasswdEx, Kind::kButton, true, false, &T::btn_FindPasswdExClick, nullptr},
      {&F::btn_LineJoin, Kind::kButton, true, false, &T::btn_LineJoinClick, nullptr},
      {&F::btn_GetCallList, Kind::kButton, true, true, &T::btn_GetCallListClick, nullptr},
      {&F::btn_SetMyInfo, Kind::kButton, true, true, &T::btn_SetMyInfoClick, nullptr},
      {&F::btnSendWeb, Kind::kButton, false, false, &T::btnSendWebClick, nullptr},
      {&F::btn_Test_Print, Kind::kButton, false, false, &T::btn_Test_PrintClick, nullptr},
      {&F::ed_PrintComPort, Kind::kEdit, false, false, nullptr, &T::ed_PrintComPortChange},
      {&F::ed_PrintComRate, Kind::kEdit, false, false, nullptr, &T::ed_PrintComRateChange},
      {&F::mm_Msg_area, Kind::kLog, false, false, nullptr, nullptr},
      // Outside the visible width.
      {&F::ed_SvSendTokenKey, Kind::kPassword, false, false, nullptr, nullptr},
      {&F::ed_SetFocus, Kind::kEdit, false, false, nullptr, nullptr},
      {&F::btn_TEST_235323, Kind::kButton, false, false, &T::btn_TEST_235323Click, nullptr},
      {&F::btn_Test_1, Kind::kButton, false, false, &T::btn_Test_1Click, nullptr},
      {&F::btn_GetMemberCert, Kind::kButton, false, false, &T::btn_GetMemberCertClick, nullptr},
      {&F::mm_Print, Kind::kMemo, false, false, nullptr, nullptr},
  };
  int id = kFirstChildId;
  for (Child& c : children_) {
    c.id = id++;
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
    const wchar_t* cls = L"EDIT";
    HFONT font = ui_font_;
    switch (c.kind) {
      case Kind::kButton:
        cls = L"BUTTON";
        style |= BS_OWNERDRAW | WS_TABSTOP;
        font = c.bold ? ui_bold_font_ : ui_font_;
        break;
      case Kind::kEdit:
        style |= ES_AUTOHSCROLL | WS_TABSTOP;
        break;
      case Kind::kPassword:
        style |= ES_AUTOHSCROLL | ES_PASSWORD | WS_TABSTOP;
        break;
      case Kind::kMemo:
        style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL;
        font = log_font_;
        break;
      case Kind::kLog:
        style |=
            ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL;
        font = log_font_;
        break;
    }
    RECT r = ChildRect(c);
    c.hwnd = CreateWindowExW(0, cls, L"", style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance_,
                             nullptr);
    SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (c.kind == Kind::kPassword) SendMessageW(c.hwnd, EM_SETPASSWORDCHAR, L'*', 0);
    if (c.kind == Kind::kLog) SendMessageW(c.hwnd, EM_SETLIMITTEXT, 0, 0);
  }
}

RECT Win32FormView::ChildRect(const Child& c) const {
  const FormModel& m = form_->form();
  const Control& ctl = m.*(c.control);
  int left = ctl.left, top = ctl.top, width = ctl.width, height = ctl.height;
  if (c.in_group) {
    left += kGroupLeft;
    top += kGroupTop;
  }
  if (c.control == &FormModel::mm_Msg_area) width = m.width - left - 8;  // to 8 from the edge
  return {left, top, left + width, top + height};
}

HWND Win32FormView::ChildOf(const Control& control) const {
  const FormModel& m = form_->form();
  for (const Child& c : children_) {
    if (&(m.*(c.control)) == &control) return c.hwnd;
  }
  return nullptr;
}

void Win32FormView::LayoutChildren() {
  for (const Child& c : children_) {
    RECT r = ChildRect(c);
    SetWindowPos(c.hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void Win32FormView::Show() {
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
}

void Win32FormView::ApplyBounds() {
  const FormModel& m = form_->form();
  SetWindowPos(hwnd_, nullptr, m.left, m.top, m.width, m.height, SWP_NOZORDER | SWP_NOACTIVATE);
  LayoutChildren();
  InvalidateRect(hwnd_, nullptr, FALSE);
}

void Win32FormView::Refresh() {
  if (!hwnd_ || !form_) return;
  const FormModel& m = form_->form();
  syncing_ = true;
  for (const Child& c : children_) {
    const Control& ctl = m.*(c.control);
    const bool shown = IsWindowVisible(c.hwnd) != FALSE;
    if (shown != ctl.visible) ShowWindow(c.hwnd, ctl.visible ? SW_SHOWNA : SW_HIDE);
    if (c.kind == Kind::kLog) continue;  // its text follows the pane model
    std::wstring want = Widen(ctl.text);
    int len = GetWindowTextLengthW(c.hwnd);
    std::wstring have(static_cast<std::size_t>(len) + 1, L'\0');
    GetWindowTextW(c.hwnd, have.data(), len + 1);
    have.resize(static_cast<std::size_t>(len));
    if (have != want) SetWindowTextW(c.hwnd, want.c_str());
    if (c.kind != Kind::kButton) {
      SendMessageW(c.hwnd, EM_SETREADONLY, ctl.read_only ? TRUE : FALSE, 0);
    }
    EnableWindow(c.hwnd, ctl.enabled ? TRUE : FALSE);
  }
  syncing_ = false;

  // The marquee runs only while its bar is shown.
  if (m.ProgressBar_CID.visible != marquee_running_) {
    marquee_running_ = m.ProgressBar_CID.visible;
    if (marquee_running_) {
      SetTimer(hwnd_, kMarqueeTimer, 30, nullptr);
    } else {
      KillTimer(hwnd_, kMarqueeTimer);
    }
  }
  InvalidateRect(hwnd_, nullptr, FALSE);
}

// Brings the log edit up to the pane model: new lines at the end, dropped
// lines at the top, and the caret where the model wants it.
void Win32FormView::SyncLogPane() {
  if (!hwnd_) return;
  HWND edit = ChildOf(form_->form().mm_Msg_area);
  const LogPane& pane = form_->mm_Msg();
  const auto& lines = pane.lines();
  const std::uint64_t added = pane.appended() - log_appended_shown_;
  const std::size_t new_lines =
      static_cast<std::size_t>(std::min<std::uint64_t>(added, lines.size()));
  const std::size_t kept = lines.size() - new_lines;
  const std::size_t dropped = log_lines_shown_ + new_lines - lines.size() > log_lines_shown_
                                  ? log_lines_shown_
                                  : log_lines_shown_ + new_lines - lines.size();
  log_appended_shown_ = pane.appended();
  log_lines_shown_ = lines.size();

  // A reader's place: caret line and column, and the first visible line.
  DWORD sel_start = 0, sel_end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&sel_start),
               reinterpret_cast<LPARAM>(&sel_end));
  const LRESULT caret_line = SendMessageW(edit, EM_LINEFROMCHAR, sel_start, 0);
  const LRESULT caret_col = sel_start - SendMessageW(edit, EM_LINEINDEX, caret_line, 0);
  const LRESULT first_visible = SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0);

  SendMessageW(edit, WM_SETREDRAW, FALSE, 0);
  if (kept == 0) {
    SetWindowTextW(edit, Widen(pane.Text()).c_str());
  } else {
    if (dropped > 0) {
      LRESULT cut = SendMessageW(edit, EM_LINEINDEX, static_cast<WPARAM>(dropped), 0);
      SendMessageW(edit, EM_SETSEL, 0, cut);
      SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    }
    std::string tail;
    for (std::size_t i = kept; i < lines.size(); ++i) tail += "\r\n" + lines[i];
    const int end = GetWindowTextLengthW(edit);
    SendMessageW(edit, EM_SETSEL, end, end);
    SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(Widen(tail).c_str()));
  }

  if (pane.scrolled_to_end()) {
    const int end = GetWindowTextLengthW(edit);
    SendMessageW(edit, EM_SETSEL, end, end);
    SendMessageW(edit, WM_SETREDRAW, TRUE, 0);
    SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    // Following new lines means the bottom of the log with the line starts
    // (their time stamps) in view, not the end of a long last line.
    SendMessageW(edit, WM_HSCROLL, SB_LEFT, 0);
  } else {
    const LRESULT line_count = SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
    const LRESULT line = std::min<LRESULT>(caret_line, line_count - 1);
    const LRESULT start = SendMessageW(edit, EM_LINEINDEX, line, 0);
    const LRESULT length = SendMessageW(edit, EM_LINELENGTH, start, 0);
    const LRESULT pos = start + std::min<LRESULT>(caret_col, length);
    SendMessageW(edit, EM_SETSEL, pos, pos);
    const LRESULT now_first = SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
    SendMessageW(edit, EM_LINESCROLL, 0, first_visible - now_first);
    SendMessageW(edit, WM_SETREDRAW, TRUE, 0);
  }
  InvalidateRect(edit, nullptr, TRUE);
}

void Win32FormView::SetTrayIcon(bool active, const std::string& hint) {
  if (!hwnd_) return;
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd_;
  nid.uID = kTrayId;
  if (!active) {
    if (tray_added_) Shell_NotifyIconW(NIM_DELETE, &nid);
    tray_added_ = false;
    return;
  }
  tray_hint_ = hint;
  nid.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  nid.uCallbackMessage = kTrayMessage;
  nid.hIcon = icon_small_;
  std::wstring tip = Widen(hint).substr(0, std::size(nid.szTip) - 1);
  std::copy(tip.begin(), tip.end(), nid.szTip);
  tray_added_ = Shell_NotifyIconW(tray_added_ ? NIM_MODIFY : NIM_ADD, &nid) || tray_added_;
}

void Win32FormView::HideApplicationWindow() {
  ShowWindow(app_, SW_HIDE);
  SetWindowLongPtrW(app_, GWL_EXSTYLE, GetWindowLongPtrW(app_, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
}

void Win32FormView::BringToFront() {
  SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(hwnd_);
}

void Win32FormView::FocusSetFocusEdit() {
  Refresh();  // ed_SetFocus was just made visible
  if (HWND edit = ChildOf(form_->form().ed_SetFocus)) SetFocus(edit);
}

void Win32FormView::SetDimmed(bool dimmed) {
  if (!dimmed) {
    if (dimmer_) DestroyWindow(dimmer_);
    dimmer_ = nullptr;
    return;
  }
  if (dimmer_ || !hwnd_) return;
  static const wchar_t kDimmerClass[] = L"ZuCIDDimmer";
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance_;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = kDimmerClass;
  RegisterClassExW(&wc);  // fails harmlessly when already registered
  RECT r;
  GetWindowRect(hwnd_, &r);
  dimmer_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kDimmerClass, L"",
                            WS_POPUP, r.left, r.top, r.right - r.left, r.bottom - r.top, hwnd_,
                            nullptr, instance_, nullptr);
  if (!dimmer_) return;
  SetLayeredWindowAttributes(dimmer_, 0, 150, LWA_ALPHA);
  ShowWindow(dimmer_, SW_SHOWNOACTIVATE);
}

void Win32FormView::RequestClose() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

void Win32FormView::BeginDrag() {
  ReleaseCapture();
  SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

RECT Win32FormView::PaintedRect(const Control& c) const {
  const FormModel& m = form_->form();
  if (&c == &m.imgTop) return {1, 1, m.width - 1, 1 + 38};
  if (&c == &m.btnWinMin) return {m.width - 8 - 27, 8, m.width - 8, 8 + 22};
  if (&c == &m.StatusBar) return {0, m.height - 30, m.width, m.height};
  const bool in_group = &c == &m.ProgressBar_CID || &c == &m.lbl_GetEnv;
  const int dx = in_group ? kGroupLeft : 0, dy = in_group ? kGroupTop : 0;
  RECT r{c.left + dx, c.top + dy, c.left + dx + c.width, c.top + dy + c.height};
  if (c.width == 0 || c.height == 0) {
    // An auto-sized label: as large as its text in its font.
    const bool bold = &c == &m.lb_Second || &c == &m.lbl_GetEnv;
    HDC dc = GetDC(hwnd_);
    HGDIOBJ old = SelectObject(dc, bold ? label_bold_font_ : label_font_);
    std::wstring w = Widen(c.text);
    SIZE size{};
    GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    if (c.width == 0) r.right = r.left + size.cx;
    if (c.height == 0) r.bottom = r.top + size.cy;
  }
  return r;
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
    InvalidateRect(hwnd_, nullptr, FALSE);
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

void Win32FormView::ShowTrayMenu() {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, kMenuMain, L"Vo-RUV");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kMenuExit, L"Exit &");
  POINT p;
  GetCursorPos(&p);
  SetForegroundWindow(hwnd_);  // so the menu closes when the user clicks elsewhere
  TrackPopupMenu(menu, TPM_RIGHTBUTTON, p.x, p.y, 0, hwnd_, nullptr);
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

LRESULT CALLBACK Win32FormView::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Win32FormView* self;
  if (msg == WM_NCCREATE) {
    self = static_cast<Win32FormView*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  } else {
    self = reinterpret_cast<Win32FormView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  return self && self->form_ ? self->Handle(msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT Win32FormView::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == taskbar_created_ && taskbar_created_ != 0) {
    // The shell restarted: the tray icon must be added again.
    if (tray_added_) {
      tray_added_ = false;
      SetTrayIcon(true, tray_hint_);
    }
    return 0;
  }
  switch (msg) {
    case WM_ERASEBKGND:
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
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      Hit hit = HitTest(p);
      if (hit == Hit::kMinimise) {
        form_->btnWinMinMouseDown();
      } else if (hit == Hit::kDrag) {
        form_->imgTopMouseDown();  // either mouse button drags
      } else if (msg == WM_LBUTTONDOWN && hit != Hit::kNone) {
        pressed_ = hit;  // a click: acted on when the button comes up over it
        SetCapture(hwnd_);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      Hit pressed = pressed_;
      pressed_ = Hit::kNone;
      if (GetCapture() == hwnd_) ReleaseCapture();
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      if (pressed != Hit::kNone && HitTest(p) == pressed) Press(pressed);
      return 0;
    }
    case WM_SETCURSOR:
      if (reinterpret_cast<HWND>(wp) == hwnd_ && LOWORD(lp) == HTCLIENT) {
        POINT p;
        GetCursorPos(&p);
        ScreenToClient(hwnd_, &p);
        if (HitTest(p) == Hit::kMinimise) {
          SetCursor(LoadCursorW(nullptr, IDC_HAND));
          return TRUE;
        }
      }
      break;
    case WM_TIMER:
      if (wp == kMarqueeTimer) {
        marquee_pos_ = (marquee_pos_ + 6) % 520;
        RECT r = PaintedRect(form_->form().ProgressBar_CID);
        InvalidateRect(hwnd_, &r, FALSE);
        return 0;
      }
      break;
    case WM_COMMAND: {
      const int id = LOWORD(wp);
      const int code = HIWORD(wp);
      if (lp == 0) {  // the tray menu
        if (id == kMenuMain) form_->pm_MainClick();
        if (id == kMenuExit) form_->pm_ExitClick();
        return 0;
      }
      for (Child& c : children_) {
        if (c.id != id) continue;
        Control& ctl = form_->form().*(c.control);
        if (c.kind == Kind::kButton && code == BN_CLICKED && c.on_click) {
          (form_->*c.on_click)();
        } else if (c.kind != Kind::kButton && code == EN_CHANGE && !syncing_) {
          int len = GetWindowTextLengthW(c.hwnd);
          std::wstring text(static_cast<std::size_t>(len) + 1, L'\0');
          GetWindowTextW(c.hwnd, text.data(), len + 1);
          text.resize(static_cast<std::size_t>(len));
          ctl.text = Narrow(text);
          if (c.on_change) (form_->*c.on_change)();
        }
        return 0;
      }
      return 0;
    }
    case WM_DRAWITEM:
      DrawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
      return TRUE;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetTextColor(dc, kText);
      SetBkColor(dc, kEditBack);
      return reinterpret_cast<LRESULT>(edit_brush_);
    }
    case kTrayMessage:
      if (lp == WM_LBUTTONDBLCLK) form_->trayMainDblClick();
      if (lp == WM_RBUTTONUP || lp == WM_CONTEXTMENU) ShowTrayMenu();
      return 0;
    case WM_QUERYENDSESSION:
      return form_->OnQueryEndSession() ? TRUE : FALSE;
    case WM_CLOSE:
      if (form_->FormCloseQuery()) {
        form_->FormClose();
        DestroyWindow(hwnd_);
      }
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd_, kMarqueeTimer);
      SetTrayIcon(false, {});
      form_->mm_Msg().on_change = nullptr;
      form_->FormDestroy();
      hwnd_ = nullptr;
      form_->loop().Quit(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

void Win32FormView::DrawButton(const DRAWITEMSTRUCT& di) {
  HDC dc = di.hDC;
  RECT r = di.rcItem;
  const bool pressed = (di.itemState & ODS_SELECTED) != 0;
  const bool disabled = (di.itemState & ODS_DISABLED) != 0;
  Fill(dc, r, kBackground);
  RECT face = r;
  Fill(dc, face, pressed ? kFacePressed : kFace);
  Frame(dc, face, (di.itemState & ODS_FOCUS) ? kAccent : kEdge);
  int len = GetWindowTextLengthW(di.hwndItem);
  std::wstring text(static_cast<std::size_t>(len) + 1, L'\0');
  GetWindowTextW(di.hwndItem, text.data(), len + 1);
  text.resize(static_cast<std::size_t>(len));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, disabled ? kDimText : kText);
  HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(di.hwndItem, WM_GETFONT, 0, 0)));
  if (pressed) OffsetRect(&face, 1, 1);
  DrawTextW(dc, text.c_str(), len, &face, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
}

void Win32FormView::PaintLabel(HDC dc, const Control& c, HFONT font, bool fixed_width) const {
  if (!c.visible) return;
  HGDIOBJ old = SelectObject(dc, font);
  SetTextColor(dc, ToColorRef(c.color));
  RECT r = PaintedRect(c);
  std::wstring w = Widen(c.text);
  DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r,
            DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | (fixed_width ? DT_END_ELLIPSIS : 0));
  SelectObject(dc, old);
}

void Win32FormView::PaintCheck(HDC dc, const Control& c) const {
  if (!c.visible) return;
  RECT box{c.left, c.top + 2, c.left + 13, c.top + 15};
  Fill(dc, box, kEditBack);
  Frame(dc, box, RGB(150, 150, 150));
  if (c.checked) {
    Line(dc, box.left + 3, box.top + 6, box.left + 5, box.top + 9, kText, 2);
    Line(dc, box.left + 5, box.top + 9, box.left + 10, box.top + 3, kText, 2);
  }
}

void Win32FormView::Paint(HDC dc) {
  const FormModel& m = form_->form();
  RECT rc;
  GetClientRect(hwnd_, &rc);
  Fill(dc, rc, kBackground);
  SetBkMode(dc, TRANSPARENT);

  // Title bar picture: a soft gradient with an accent line under it.
  RECT top = PaintedRect(m.imgTop);
  for (int y = top.top; y < top.bottom; ++y) {
    const int shade = 62 - (y - top.top) * 20 / (top.bottom - top.top);
    RECT row{top.left, y, top.right, y + 1};
    Fill(dc, row, RGB(shade, shade, shade + 4));
  }
  RECT accent{top.left, top.bottom - 1, top.right, top.bottom};
  Fill(dc, accent, kAccent);
  DrawProgramIcon(dc, m.img2.left, m.img2.top, 30);
  PaintLabel(dc, m.lblTitle, label_bold_font_, true);

  // Minimise glyph.
  RECT min = PaintedRect(m.btnWinMin);
  Frame(dc, min, kEdge);
  const int mid_y = (min.top + min.bottom) / 2 + 3;
  Line(dc, min.left + 8, mid_y, min.right - 8, mid_y, kText, 2);

  for (const Control* label : {&m.lb_Stat, &m.lb_Id, &m.lb_Pwd, &m.lbl_View, &m.lbl_AutoLogin,
                               &m.lbl__pw90day, &m.lbl_AutoScroll, &m.lb__SvSendTokenKey}) {
    PaintLabel(dc, *label, label_font_);
  }
  PaintLabel(dc, m.lb_Second, label_bold_font_);
  PaintLabel(dc, m.lbl_EventConnect, label_font_, true);
  for (const Control* box : {&m.ck_View, &m.ck_AutoLogin, &m.ck_pw90day, &m.ck_AutoScroll}) {
    PaintCheck(dc, *box);
  }

  // Frames around the edits, which have no border of their own.
  for (const Child& c : children_) {
    if (c.kind == Kind::kEdit || c.kind == Kind::kPassword) {
      const Control& ctl = m.*(c.control);
      if (ctl.visible) Frame(dc, Inflated(ChildRect(c), 1), kEdge);
    }
  }

  // Group box with the rights label and the thin marquee bar.
  RECT group{kGroupLeft, kGroupTop, kGroupLeft + m.GroupBox_CID.width,
             kGroupTop + m.GroupBox_CID.height};
  Frame(dc, group, RGB(80, 80, 80));
  PaintLabel(dc, m.lbl_GetEnv, label_bold_font_);
  if (m.ProgressBar_CID.visible) {
    RECT bar = PaintedRect(m.ProgressBar_CID);
    Fill(dc, bar, kEditBack);
    const int width = bar.right - bar.left;
    const int seg = width / 4;
    const int x = bar.left + marquee_pos_ * (width + seg) / 520 - seg;
    RECT run{std::max<int>(bar.left, x), bar.top, std::min<int>(bar.right, x + seg), bar.bottom};
    if (run.right > run.left) Fill(dc, run, kAccent);
  }

  // Status bar: two panels.
  RECT status = PaintedRect(m.StatusBar);
  Fill(dc, status, kStatusBack);
  Line(dc, status.left, status.top, status.right, status.top, RGB(60, 60, 60));
  Line(dc, status.left + 120, status.top + 4, status.left + 120, status.bottom - 4,
       RGB(70, 70, 70));
  HGDIOBJ old = SelectObject(dc, ui_font_);
  SetTextColor(dc, RGB(200, 200, 200));
  for (int i = 0; i < 2; ++i) {
    RECT panel{status.left + (i == 0 ? 6 : 126), status.top,
               i == 0 ? status.left + 118 : status.right - 6, status.bottom};
    std::wstring w = Widen(m.status_panels[i]);
    DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &panel,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
  SelectObject(dc, old);
}

}  // namespace zucid
