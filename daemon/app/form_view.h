// The drawn window as the form sees it: TfmMain calls it, the Win32 view
// implements it, and the host build runs without one.
#pragma once

#include <string>

#include "daemon/app/form_model.h"

namespace zucid {

// What the drawn window does for the form. Every call is on the main thread.
class FormView {
 public:
  virtual ~FormView() = default;
  virtual void ApplyBounds() = 0;  // the model's left, top, width or height changed
  virtual void Refresh() = 0;      // captions or states changed
  // Only `control`'s text changed: draws that control again and nothing else
  // (the worker's seconds label changes every second all day).
  virtual void RefreshPainted(const Control& control) { Refresh(); }
  virtual void SetTrayIcon(bool active, const std::string& hint) = 0;
  virtual void HideApplicationWindow() = 0;  // no taskbar button for the process
  virtual void BringToFront() = 0;
  virtual void FocusSetFocusEdit() = 0;
  virtual void RequestClose() = 0;  // close as the user would: close query, close, destroy
  virtual void BeginDrag() = 0;     // the system moves the window with the mouse
  // The window that hosts the carrier controls (an HWND on Windows).
  virtual void* NativeHandle() { return nullptr; }
  // A half-transparent black window over the main window while a question is open.
  virtual void SetDimmed(bool dimmed) {}
  // The update notice (the model's fmUpdateNotice): `create` makes and shows
  // it, otherwise it comes forward and on top. Then it moves to the model's
  // place.
  virtual void ShowUpdateNotice(bool create) {}
  virtual void RefreshUpdateNotice() {}
  // Closes and frees it; the view clears `exists`.
  virtual void CloseUpdateNotice() {}
  // Its outer size, for centring; the client size where nothing is drawn.
  virtual void UpdateNoticeSize(int* width, int* height) {
    *width = UpdateNoticeModel::kClientWidth;
    *height = UpdateNoticeModel::kClientHeight;
  }
};

}  // namespace zucid
