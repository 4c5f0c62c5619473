// The Win32 window that draws TfmMain's model: a borderless dark panel whose
// labels, check boxes, pictures, group box, progress bar and status bar are
// painted by us (form_paint_win), with real child windows for buttons, edits
// and the log pane (form_controls_win), and an icon in the notification area
// (tray_icon_win).
#pragma once

#include <windows.h>

#include <map>
#include <memory>

#include "daemon/app/form_controls_win.h"
#include "daemon/app/form_paint_win.h"
#include "daemon/app/main_form.h"
#include "daemon/app/tray_icon_win.h"
#include "daemon/app/update_notice_win.h"
#include "platform/scoped_handles_win.h"

namespace zucid {

class Win32FormView : public FormView {
 public:
  static constexpr wchar_t kClassName[] = L"TfmMain";
  static constexpr UINT kTrayMessage = TrayIcon::kMessage;
  static constexpr UINT kTrayId = TrayIcon::kId;
  static constexpr UINT kMenuMain = TrayIcon::kMenuMain;
  static constexpr UINT kMenuExit = TrayIcon::kMenuExit;

  explicit Win32FormView(HINSTANCE instance);
  ~Win32FormView() override;

  // Creates the (still hidden) window for `form`. False on failure.
  bool Create(TfmMain* form);
  void Show();
  HWND hwnd() const { return window_.get(); }
  // The child window that shows `control`, if it is one.
  HWND ChildOf(const Control& control) const;
  // Where a painted control sits in the window's client area (labels measured
  // in their font); empty for controls the view does not paint.
  RECT PaintedRect(const Control& control) const;

  void ApplyBounds() override;
  void Refresh() override;
  void RefreshPainted(const Control& control) override;
  void SetTrayIcon(bool active, const std::string& hint) override;
  void HideApplicationWindow() override;
  void BringToFront() override;
  void FocusSetFocusEdit() override;
  void RequestClose() override;
  void BeginDrag() override;
  void* NativeHandle() override { return hwnd(); }
  void SetDimmed(bool dimmed) override;
  void ShowUpdateNotice(bool create) override;
  void RefreshUpdateNotice() override;
  void CloseUpdateNotice() override;
  void UpdateNoticeSize(int* width, int* height) override;
  UpdateNoticeWindow* notice() { return notice_.get(); }

 private:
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
  // One per message the window handles.
  void OnPaint();
  void OnButtonDown(UINT msg, LPARAM lp);
  void OnButtonUp(LPARAM lp);
  bool OnSetCursor(WPARAM wp, LPARAM lp);
  void OnMarqueeTick();
  void OnCommand(WPARAM wp, LPARAM lp);
  LRESULT OnControlColor(WPARAM wp);
  void OnTrayMessage(LPARAM lp);
  void OnEndSession(bool ending);
  void OnDestroy();

  // The close the user asks for: the close query, then FormClose and the
  // window's end, which runs FormDestroy and ends the message loop.
  void CloseNow();
  void SyncLogPane();
  Hit HitTest(POINT p) const;
  void Press(Hit hit);

  HINSTANCE instance_;
  TfmMain* form_ = nullptr;
  // Declared before the windows that use them, so that they outlive them.
  FormFonts fonts_;
  FormPainter painter_{fonts_};
  ScopedBrush edit_brush_;
  ScopedIcon icon_small_;
  ScopedIcon icon_large_;
  ScopedWindow app_;     // the hidden application window that owns the form
  ScopedWindow window_;  // the form
  ScopedWindow dimmer_;  // black, alpha 150, over the form while a question is open
  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<UpdateNoticeWindow> notice_;
  // Where each control refreshed alone was last painted.
  std::map<const Control*, RECT> painted_;
  FormControls controls_;
  Hit pressed_ = Hit::kNone;
  int marquee_step_ = 0;
  bool marquee_running_ = false;
};

}  // namespace zucid
