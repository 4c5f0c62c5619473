/*
 * Draws the updater's fixed-size window from TfmMain's fields and forwards its show and destroy
 * events to the form and the loop. Create registers the classes, builds an invisible owner window
 * for the task bar, the main window, the background and the fonts, then calls FormCreate and shows
 * the window, whose first WM_SHOWWINDOW calls FormShow. StatusChanged, ProgressChanged and Repaint
 * invalidate part or all of the window and paint it at once. Paint composes the background,
 * progress bar and labels in an off-screen bitmap.
 */
#include "updater/main_window_win.h"

#include <string>

#include "platform/dialogs.h"
#include "platform/wide_text.h"

namespace zucid {
namespace {

// Places of the painted controls in the client area.
constexpr RECT kVersionLabel = {213, 438, 213 + 89, 438 + 23};  // lbl1
constexpr RECT kMessageLabel = {57, 350, 57 + 390, 350 + 25};   // lbMsg
constexpr RECT kProgressBar = {57, 328, 57 + 387, 328 + 10};    // AdvProgressBar1
constexpr COLORREF kBarColour = RGB(0, 86, 149);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// A negative height asks for a character height of that many pixels rather than a cell height.
HFONT MakePixelFont(const wchar_t* face, int pixels, bool bold) {
  return CreateFontW(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face);
}

void Fill(HDC dc, const RECT& r, COLORREF colour) {
  SetDCBrushColor(dc, colour);
  // DC_BRUSH paints with the colour just set on the DC, so no brush is created or freed.
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

// DT_NOPREFIX is always added so an '&' in a status line is shown instead of underlining the next
// letter.
void PaintText(HDC dc, const std::string& text, RECT r, HFONT font, COLORREF colour, UINT format) {
  ScopedSelectObject use(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  std::wstring wide = Widen(text);
  ::DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &r, format | DT_NOPREFIX);
}

}  // namespace

UpdaterWindow::UpdaterWindow(HINSTANCE instance, MainLoop& loop)
    : instance_(instance), loop_(loop) {}

UpdaterWindow::~UpdaterWindow() {
  // Clearing the user data makes WindowProc send later messages to DefWindowProcW instead of this
  // destroyed object.
  if (window_) SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
}

bool UpdaterWindow::Create(TfmMain* form) {
  form_ = form;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &UpdaterWindow::WindowProc;
  wc.hInstance = instance_;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClassName;
  // A class left registered by an earlier Create is accepted.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  WNDCLASSEXW app = wc;
  app.lpfnWndProc = DefWindowProcW;
  app.lpszClassName = kAppClassName;
  if (!RegisterClassExW(&app) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

  const int x = (GetSystemMetrics(SM_CXSCREEN) - kSize) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - kSize) / 2;
  // The task bar shows the application's title through this owner window;
  // it has no size of its own and never paints.
  app_window_.reset(CreateWindowExW(0, kAppClassName, L"벨로 업데이트",
                                    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, x, y, 0,
                                    0, nullptr, nullptr, instance_, nullptr));
  // this goes in as the creation parameter, which WindowProc stores at WM_NCCREATE.
  window_.reset(CreateWindowExW(0, kClassName, L"업데이트", WS_POPUP | WS_CLIPCHILDREN, x, y,
                                kSize, kSize, app_window_.get(), nullptr, instance_, this));
  if (!window_) return false;
  SetDialogOwner(window_.get());

  {
    ScopedGetDC screen(nullptr);
    // The background bitmap is made compatible with the screen, and the screen DC is released at
    // the end of the block.
    background_.reset(MakeUpdaterBackground(screen.get(), kSize, kSize));
  }
  version_font_.reset(MakePixelFont(
      PickInstalledFace({L"맑은 고딕", L"Malgun Gothic", L"NanumGothic", L"Noto Sans CJK KR"}), 16,
      true));
  message_font_.reset(MakePixelFont(PickInstalledFace({L"에스코어 드림 5 Medium", L"NanumSquare",
                                                       L"NanumGothic", L"Noto Sans CJK KR",
                                                       L"맑은 고딕"}),
                                    13, false));

  // FormCreate runs before the window is shown, so the first WM_SHOWWINDOW finds bCreate set and
  // FormShow starts the work timer.
  form_->FormCreate();
  if (app_window_) ShowWindow(app_window_.get(), SW_SHOWNORMAL);
  ShowWindow(window_.get(), SW_SHOWNORMAL);
  UpdateWindow(window_.get());
  return true;
}

void UpdaterWindow::StatusChanged() { RedrawNow(&kMessageLabel); }

void UpdaterWindow::ProgressChanged() { RedrawNow(&kProgressBar); }

void UpdaterWindow::Repaint() { RedrawNow(nullptr); }

void UpdaterWindow::ShowMessage(const std::string& text) { ShowWarningBox(text, "[CID] 알림"); }

void UpdaterWindow::RedrawNow(const RECT* area) {
  if (!window_) return;
  InvalidateRect(window_.get(), area, FALSE);
  // UpdateWindow paints at once, because the work runs inside a message handler and a plain
  // invalidation would wait for the loop.
  UpdateWindow(window_.get());
}

LRESULT CALLBACK UpdaterWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE carries the pointer given to CreateWindowExW; messages before it go to
  // DefWindowProcW.
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<UpdaterWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->Handle(hwnd, msg, wp, lp);
}

LRESULT UpdaterWindow::Handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SHOWWINDOW:
      // shown_ makes FormShow run on the first show only, not on later ones.
      if (wp && !shown_) {
        shown_ = true;
        if (form_) form_->FormShow();
      }
      break;
    case WM_ERASEBKGND:
      return 1;  // the picture covers everything
    case WM_PAINT: {
      ScopedPaint paint(hwnd);
      Paint(paint.get());
      return 0;
    }
    case WM_DESTROY:
      // The handle is already destroyed, so ownership is released without destroying it again;
      // closing the window ends the loop.
      window_.release();  // destroyed already
      loop_.Quit(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Drawn whole into a buffer first, so nothing flickers.
void UpdaterWindow::Paint(HDC dc) {
  ScopedCreateDC buffer(CreateCompatibleDC(dc));
  ScopedBitmap canvas(CreateCompatibleBitmap(dc, kSize, kSize));
  ScopedSelectObject use_canvas(buffer.get(), canvas.get());
  HDC b = buffer.get();
  {
    ScopedCreateDC source(CreateCompatibleDC(dc));
    ScopedSelectObject use_background(source.get(), background_.get());
    BitBlt(b, 0, 0, kSize, kSize, source.get(), 0, 0, SRCCOPY);
  }
  if (form_) {
    Fill(b, kProgressBar, kWhite);
    // The filled part is width × position / max, capped at the width: position 50 of 100 on the
    // 387-pixel bar fills 193 pixels, and a zero maximum or position leaves the bar white.
    if (form_->ProgressMax > 0 && form_->ProgressPosition > 0) {
      RECT done = kProgressBar;
      const long long width = kProgressBar.right - kProgressBar.left;
      long long filled = width * form_->ProgressPosition / form_->ProgressMax;
      done.right = kProgressBar.left + static_cast<LONG>(filled < width ? filled : width);
      Fill(b, done, kBarColour);
    }
    Fill(b, kMessageLabel, kWhite);
    PaintText(b, form_->lbMsg, kMessageLabel, message_font_.get(), RGB(51, 51, 51),
             DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    PaintText(b, form_->lbl1, kVersionLabel, version_font_.get(), RGB(0, 86, 149),
             DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  // The finished picture is copied to the window in one step.
  BitBlt(dc, 0, 0, kSize, kSize, b, 0, 0, SRCCOPY);
}

}  // namespace zucid
