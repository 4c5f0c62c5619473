// The real child windows of the main window: TfmMain's buttons, edits, the
// print memo and the log pane, kept in step with the model. The children die
// with their parent window, so nothing here destroys them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "daemon/app/form_paint_win.h"
#include "daemon/app/main_form.h"

namespace zucid {

class FormControls {
 public:
  // Creates every child of `parent` (hidden until Refresh shows it).
  void Create(HWND parent, HINSTANCE instance, const FormModel& m, const FormFonts& fonts);
  // Moves the children to where the model puts them.
  void Layout(const FormModel& m) const;
  // Model to windows: visibility, texts, read-only and enabled states.
  void Refresh(const FormModel& m);
  // Brings the log pane's edit up to `pane`.
  void SyncLogPane(const FormModel& m, const LogPane& pane);
  // A WM_COMMAND from a child: a button runs its handler; an edit changed by
  // the user hands its text to the model and runs its change handler.
  void OnCommand(TfmMain& form, int id, int code) const;

  HWND ChildOf(const FormModel& m, const Control& control) const;
  // Where the visible edits sit; the painter frames them.
  std::vector<RECT> EditFrames(const FormModel& m) const;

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

  static std::vector<Child> Children();
  static RECT ChildRect(const FormModel& m, const Child& c);

  std::vector<Child> children_;
  bool syncing_ = false;  // model -> controls; their change notices are ours
  std::uint64_t log_appended_shown_ = 0;
  std::size_t log_lines_shown_ = 0;
};

}  // namespace zucid
