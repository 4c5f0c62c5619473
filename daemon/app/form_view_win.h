// The Win32 window that draws TfmMain's model: a borderless dark panel whose
// labels, check boxes, pictures, group box, progress bar and status bar are
// painted by us, with real child windows for buttons, edits and the log pane.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/app/main_form.h"

namespace zucid {

class Win32FormView : public FormView {
 public:
  static constexpr wchar_t kClassName[] = L"TfmMain";
  static constexpr UINT kTrayMessage = WM_APP + 10;
  static constexpr UINT kTrayId = 1;
  static constexpr UINT kMenuMain = 1001;  // "Vo-RUV"
  static constexpr UINT kMenuExit = 1002;  // "Exit &"

  explicit Win32FormView(HINSTANCE instance);
  ~Win32FormView() override;

  // Creates the (still hidden) window for `form`. False on failure.
  bool Create(TfmMain* form);
  void Show();
  HWND hwnd() const { return hwnd_; }
  // The child window that shows `control`, if it is one.
  HWND ChildOf(const Control& control) const;
  // Where a painted control sits in the window's client area (labels measured
  // in their font); empty for controls the view does not paint.
  RECT PaintedRect(const Control& control) const;

  void ApplyBounds() override;
  void Refresh() override;
  void SetTrayIcon(bool active, const std::string& hint) override;
  void HideApplicationWindow() override;
  void BringToFront() override;
  void FocusSetFocusEdit() override;
  void RequestClose() override;
  void BeginDrag() override;
  void* NativeHandle() override { return hwnd_; }
  void SetDimmed(bool dimmed) override;

 private:
  enum class Kind { kButton, kEdit, kPassword, kMemo, kLog };
  struct Child {
    Control FormModel::*control;
    Kind kind;
    bool in_group;  // placed relative to the group box
    bool bold;
    void (TfmMain::*on_click)();   // buttons
    void (TfmMain::*on_change)();  // edits
    HWND hwnd = nullptr;
    int id = 0;
  };
  enum class Hit {
    kNone,  // inside something that takes no press (group box, status bar)
    kDrag,  // background or a label that drags the window
    kMinimise,
    kCheckView,
    kCheckAutoLogin,
    kCheckPw90,
    kCheckAutoScroll,
    kLabelView,
    kLabelAutoLogin,
    kLabelPw90,
    kLabelAutoScroll,
  };

  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  void CreateChildren();
  void LayoutChildren();
  RECT ChildRect(const Child& c) const;
  void SyncLogPane();
  void Paint(HDC dc);
  void PaintLabel(HDC dc, const Control& c, HFONT font, bool fixed_width = false) const;
  void PaintCheck(HDC dc, const Control& c) const;
  void DrawButton(const DRAWITEMSTRUCT& di);
  Hit HitTest(POINT p) const;
  void Press(Hit hit);
  void ShowTrayMenu();
  HICON ProgramIcon(int size);

  HINSTANCE instance_;
  TfmMain* form_ = nullptr;
  HWND app_ = nullptr;  // the hidden application window that owns the form
  HWND hwnd_ = nullptr;
  HWND dimmer_ = nullptr;  // black, alpha 150, over the form while a question is open
  std::vector<Child> children_;
  HFONT label_font_ = nullptr;
  HFONT label_bold_font_ = nullptr;
  HFONT log_font_ = nullptr;
  HFONT ui_font_ = nullptr;
  HFONT ui_bold_font_ = nullptr;
  HBRUSH edit_brush_ = nullptr;
  HBRUSH back_brush_ = nullptr;
  HICON icon_small_ = nullptr;
  HICON icon_large_ = nullptr;
  UINT taskbar_created_ = 0;
  bool tray_added_ = false;
  std::string tray_hint_;
  bool syncing_ = false;  // model -> controls; their change notices are ours
  Hit pressed_ = Hit::kNone;
  std::uint64_t log_appended_shown_ = 0;
  std::size_t log_lines_shown_ = 0;
  int marquee_pos_ = 0;
  bool marquee_running_ = false;
};

}  // namespace zucid
