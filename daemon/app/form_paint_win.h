// What the main window draws itself: the dark theme, its fonts, the program
// icon, and every control of TfmMain's model that is not a child window
// (labels, check boxes, pictures, group box, marquee bar, status bar).
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "daemon/app/form_model.h"
#include "platform/scoped_handles_win.h"

namespace zucid {

namespace theme {
inline constexpr COLORREF kBackground = RGB(37, 37, 37);
inline constexpr COLORREF kText = RGB(255, 255, 255);
inline constexpr COLORREF kDimText = RGB(130, 130, 130);
inline constexpr COLORREF kFace = RGB(58, 58, 58);
inline constexpr COLORREF kFacePressed = RGB(84, 84, 84);
inline constexpr COLORREF kEdge = RGB(92, 92, 92);
inline constexpr COLORREF kEditBack = RGB(48, 48, 48);
inline constexpr COLORREF kAccent = RGB(0, 122, 204);
inline constexpr COLORREF kStatusBack = RGB(28, 28, 28);
}  // namespace theme

// The group box's corner; the controls inside it are placed from there.
inline constexpr int kGroupLeft = 8, kGroupTop = 218;

// The marquee runs through this many steps per round.
inline constexpr int kMarqueeSteps = 520;

struct FormFonts {
  ScopedFont label, label_bold;  // the labels
  ScopedFont log;                // the log pane and the print memo
  ScopedFont ui, ui_bold;        // buttons, edits, status bar
};
// Each font in the first installed face of its list: the designed one, then
// faces that carry Hangul wherever the designed one is missing.
FormFonts MakeFormFonts();

// The program icon, resource 1 of the executable (daemon/app/res/ZuCIDDaemon.ico,
// put there by zucid_add_version_resource), `size` pixels square; empty when
// the module carries none.
inline constexpr int kProgramIconId = 1;
ScopedIcon LoadProgramIcon(HINSTANCE module, int size);

class FormPainter {
 public:
  explicit FormPainter(const FormFonts& fonts) : fonts_(fonts) {}

  // Where a painted control sits in the client area; auto-sized labels (no
  // width or height) are measured in their font.
  RECT PaintedRect(const FormModel& m, const Control& c) const;
  // The whole client area `client`. `edit_frames` are the edits to frame (they
  // have no border of their own); `marquee_step` is in [0, kMarqueeSteps).
  void Paint(HDC dc, const RECT& client, const FormModel& m, const std::vector<RECT>& edit_frames,
             int marquee_step) const;
  // An owner-drawn button of the window.
  static void DrawButton(const DRAWITEMSTRUCT& di);
  // The program icon of the title bar; not owned.
  void SetIcon(HICON icon) { icon_ = icon; }

 private:
  void PaintTitleBar(HDC dc, const FormModel& m) const;
  void PaintGroup(HDC dc, const FormModel& m, int marquee_step) const;
  void PaintStatusBar(HDC dc, const FormModel& m) const;
  void PaintLabel(HDC dc, const FormModel& m, const Control& c, HFONT font,
                  bool fixed_width = false) const;
  static void PaintCheck(HDC dc, const Control& c);
  // The size of `text` in `font`, kept once measured.
  SIZE TextSize(HFONT font, const std::string& text) const;

  const FormFonts& fonts_;
  HICON icon_ = nullptr;
  static constexpr std::size_t kMaxTextSizes = 256;
  mutable ScopedCreateDC measure_;  // where auto-sized labels are measured
  mutable std::map<std::pair<HFONT, std::string>, SIZE> text_sizes_;
};

}  // namespace zucid
