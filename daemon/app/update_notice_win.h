// TfmUpdateNotice: the small dark window that announces a newer version. It
// has no owner, stays on top, and frees itself when closed; its button runs
// the form's btn_AutoUpdateClick.
#pragma once

#include <windows.h>

#include "daemon/app/form_model.h"
#include "platform/scoped_handles_win.h"

namespace zucid {

class TfmMain;

class UpdateNoticeWindow {
 public:
  static constexpr wchar_t kClassName[] = L"TfmUpdateNotice";

  UpdateNoticeWindow(HINSTANCE instance, HFONT font) : instance_(instance), font_(font) {}
  ~UpdateNoticeWindow();

  // Creates the window from `form`'s fmUpdateNotice model (create), or brings
  // the open one forward; then moves it to the model's place.
  void Show(TfmMain* form, bool create);
  void Refresh();
  void Close();
  // The outer size of a notice with its client area, border and caption.
  static SIZE OuterSize();
  HWND hwnd() const { return window_; }
  HWND button() const { return button_; }

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  bool Create();
  void Paint();

  HINSTANCE instance_;
  HFONT font_;
  TfmMain* form_ = nullptr;
  HWND window_ = nullptr;
  HWND button_ = nullptr;
  ScopedBrush background_;
};

}  // namespace zucid
