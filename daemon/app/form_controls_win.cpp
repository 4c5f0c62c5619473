/*
 * Creates the main window's child controls from one fixed table that binds each control to a
 * FormModel member through a pointer-to-member, and keeps them in step with the model. Refresh
 * pushes model state into the windows. While it does so, syncing_ is set so that the change
 * notices it causes are not copied back into the model. OnCommand finds a child by its control id
 * and either runs its TfmMain handler or copies the user's text into the model. SyncLogPane
 * mirrors the log pane line by line and keeps the reader's place unless the pane follows the end.
 * Create must run first, because every other method walks children_.
 */
#include "daemon/app/form_controls_win.h"

#include <algorithm>
#include <string>

#include "platform/wide_text.h"

namespace zucid {
namespace {

// Ids are handed out from here upward in table order, and OnCommand matches notifications against
// them.
constexpr int kFirstChildId = 2000;

std::wstring WindowText(HWND hwnd) {
  const int len = GetWindowTextLengthW(hwnd);
  // The buffer has room for the terminator GetWindowTextW writes; the resize then drops it.
  std::wstring text(static_cast<std::size_t>(len) + 1, L'\0');
  GetWindowTextW(hwnd, text.data(), len + 1);
  text.resize(static_cast<std::size_t>(len));
  return text;
}

// A reader's place in the log edit: caret line and column, and the first visible line.
struct ReaderPlace {
  LRESULT caret_line;
  LRESULT caret_col;
  LRESULT first_visible;
};

ReaderPlace PlaceOf(HWND edit) {
  DWORD sel_start = 0, sel_end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&sel_start),
               reinterpret_cast<LPARAM>(&sel_end));
  const LRESULT caret_line = SendMessageW(edit, EM_LINEFROMCHAR, sel_start, 0);
  // The column is the selection start minus the character index at which its line begins.
  const LRESULT caret_col = sel_start - SendMessageW(edit, EM_LINEINDEX, caret_line, 0);
  return {caret_line, caret_col, SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0)};
}

// The caret and the scroll position back where the reader left them, as near
// as the changed text allows.
void RestorePlace(HWND edit, const ReaderPlace& place) {
  const LRESULT line_count = SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
  const LRESULT line = std::min<LRESULT>(place.caret_line, line_count - 1);
  const LRESULT start = SendMessageW(edit, EM_LINEINDEX, line, 0);
  const LRESULT length = SendMessageW(edit, EM_LINELENGTH, start, 0);
  const LRESULT pos = start + std::min<LRESULT>(place.caret_col, length);
  SendMessageW(edit, EM_SETSEL, pos, pos);
  const LRESULT now_first = SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
  // EM_LINESCROLL is relative, so it scrolls by the difference between the saved first visible
  // line and the current one.
  SendMessageW(edit, EM_LINESCROLL, 0, place.first_visible - now_first);
}

// The focus holder sits outside the visible width, where its caret cannot be
// seen; a blinking one would still wake the window twice a second all day.
LRESULT CALLBACK CaretlessEditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The original procedure, saved in GWLP_USERDATA by Create, handles every message first; this
  // one only hides the caret once focus has arrived.
  const auto base = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  const LRESULT result = CallWindowProcW(base, hwnd, msg, wp, lp);
  if (msg == WM_SETFOCUS) HideCaret(hwnd);
  return result;
}

}  // namespace

std::vector<FormControls::Child> FormControls::Children() {
  using F = FormModel;
  using T = TfmMain;
  // Creation follows this order, so it also sets the ids and the tab order of the WS_TABSTOP
  // children. Each row holds the member, its kind, whether it sits in the group box, whether it is
  // bold, and its click and change handlers.
  return {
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
}

void FormControls::Create(HWND parent, HINSTANCE instance, const FormModel& m,
                          const FormFonts& fonts) {
  using F = FormModel;
  // The table is rebuilt on each call, so Create is meant to run once per parent window.
  children_ = Children();
  int id = kFirstChildId;
  for (Child& c : children_) {
    c.id = id++;
    // No child gets WS_VISIBLE, so each one appears only when Refresh finds its model control
    // visible.
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
    const wchar_t* cls = L"EDIT";
    HFONT font = fonts.ui.get();
    switch (c.kind) {
      case Kind::kButton:
        cls = L"BUTTON";
        // With BS_OWNERDRAW the parent receives WM_DRAWITEM and paints each button's face itself.
        style |= BS_OWNERDRAW | WS_TABSTOP;
        font = c.bold ? fonts.ui_bold.get() : fonts.ui.get();
        break;
      case Kind::kEdit:
        style |= ES_AUTOHSCROLL | WS_TABSTOP;
        break;
      case Kind::kPassword:
        style |= ES_AUTOHSCROLL | ES_PASSWORD | WS_TABSTOP;
        break;
      case Kind::kMemo:
        style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL;
        font = fonts.log.get();
        break;
      case Kind::kLog:
        style |=
            ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL;
        font = fonts.log.get();
        break;
    }
    RECT r = ChildRect(m, c);
    c.hwnd = CreateWindowExW(0, cls, L"", style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance,
                             nullptr);
    SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (c.kind == Kind::kPassword) SendMessageW(c.hwnd, EM_SETPASSWORDCHAR, L'*', 0);
    // A limit of 0 raises the log edit's text limit to its maximum, so long logs are not cut off.
    if (c.kind == Kind::kLog) SendMessageW(c.hwnd, EM_SETLIMITTEXT, 0, 0);
    if (c.control == &F::ed_SetFocus && c.hwnd) {
      // The old procedure is stored before the new one is installed, because CaretlessEditProc
      // reads it from GWLP_USERDATA on its very first message.
      SetWindowLongPtrW(c.hwnd, GWLP_USERDATA, GetWindowLongPtrW(c.hwnd, GWLP_WNDPROC));
      SetWindowLongPtrW(c.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CaretlessEditProc));
    }
  }
}

RECT FormControls::ChildRect(const FormModel& m, const Child& c) {
  const Control& ctl = m.*(c.control);
  int left = ctl.left, top = ctl.top, width = ctl.width, height = ctl.height;
  if (c.in_group) {
    left += kGroupLeft;
    top += kGroupTop;
  }
  // The log stretches to 8 pixels from the form's right edge; with a width of 900 and a left of 9
  // it is 883 wide.
  if (c.control == &FormModel::mm_Msg_area) width = m.width - left - 8;  // to 8 from the edge
  return {left, top, left + width, top + height};
}

HWND FormControls::ChildOf(const FormModel& m, const Control& control) const {
  for (const Child& c : children_) {
    // Controls are matched by the address of their model member. The result is nullptr when the
    // control has no child in the table.
    if (&(m.*(c.control)) == &control) return c.hwnd;
  }
  return nullptr;
}

std::vector<RECT> FormControls::EditFrames(const FormModel& m) const {
  std::vector<RECT> frames;
  for (const Child& c : children_) {
    // Only visible edits and password fields get a frame, so hidden ones leave no outline behind.
    if ((c.kind == Kind::kEdit || c.kind == Kind::kPassword) && (m.*(c.control)).visible) {
      frames.push_back(ChildRect(m, c));
    }
  }
  return frames;
}

void FormControls::Layout(const FormModel& m) const {
  for (const Child& c : children_) {
    RECT r = ChildRect(m, c);
    SetWindowPos(c.hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void FormControls::Refresh(const FormModel& m) {
  syncing_ = true;
  for (const Child& c : children_) {
    const Control& ctl = m.*(c.control);
    const bool shown = IsWindowVisible(c.hwnd) != FALSE;
    // SW_SHOWNA shows the child without activating it, so a refresh never takes activation away
    // from another window.
    if (shown != ctl.visible) ShowWindow(c.hwnd, ctl.visible ? SW_SHOWNA : SW_HIDE);
    if (c.kind == Kind::kLog) continue;  // its text follows the pane model
    std::wstring want = Widen(ctl.text);
    if (WindowText(c.hwnd) != want) SetWindowTextW(c.hwnd, want.c_str());
    // Only what differs: each change of a style is a round trip to the
    // window system, and the form is refreshed every second all day.
    if (c.kind != Kind::kButton) {
      // The ES_READONLY bit in the style reflects what EM_SETREADONLY last set, so it can be
      // compared directly with the model.
      const bool read_only = (GetWindowLongW(c.hwnd, GWL_STYLE) & ES_READONLY) != 0;
      if (read_only != ctl.read_only) {
        SendMessageW(c.hwnd, EM_SETREADONLY, ctl.read_only ? TRUE : FALSE, 0);
      }
    }
    // Enabling is also sent only on a change, for the same round-trip reason as the style above.
    if ((IsWindowEnabled(c.hwnd) != FALSE) != ctl.enabled) {
      EnableWindow(c.hwnd, ctl.enabled ? TRUE : FALSE);
    }
  }
  syncing_ = false;
}

void FormControls::OnCommand(TfmMain& form, int id, int code) const {
  for (const Child& c : children_) {
    if (c.id != id) continue;
    // Only the first child with a matching id is handled, and then the loop returns. Notices other
    // than these two codes are ignored.
    if (c.kind == Kind::kButton && code == BN_CLICKED && c.on_click) {
      (form.*c.on_click)();
    } else if (c.kind != Kind::kButton && code == EN_CHANGE && !syncing_) {
      (form.form().*(c.control)).text = Narrow(WindowText(c.hwnd));
      if (c.on_change) (form.*c.on_change)();
    }
    return;
  }
}

// New lines go on at the end and dropped ones come off the top, rather than
// setting the whole text, so that a reader's place survives.
void FormControls::SyncLogPane(const FormModel& m, const LogPane& pane) {
  HWND edit = ChildOf(m, m.mm_Msg_area);
  const auto& lines = pane.lines();
  // appended() counts every line ever added, so the difference since the last sync is the number
  // of new lines. It is capped at the pane's size, because lines beyond that have already left the
  // pane.
  const std::uint64_t added = pane.appended() - log_appended_shown_;
  const std::size_t new_lines =
      static_cast<std::size_t>(std::min<std::uint64_t>(added, lines.size()));
  const std::size_t kept = lines.size() - new_lines;
  // This counts the old lines that left the top, capped at the number shown. Shown 100, 5 new,
  // pane now 100 gives 5 dropped and 95 kept.
  const std::size_t dropped = log_lines_shown_ + new_lines - lines.size() > log_lines_shown_
                                  ? log_lines_shown_
                                  : log_lines_shown_ + new_lines - lines.size();
  log_appended_shown_ = pane.appended();
  log_lines_shown_ = lines.size();

  const ReaderPlace place = PlaceOf(edit);
  // Drawing is suspended while lines are cut and appended, so the intermediate states are never
  // painted.
  SendMessageW(edit, WM_SETREDRAW, FALSE, 0);
  // When no shown line survives, the whole text is replaced in one call.
  if (kept == 0) {
    SetWindowTextW(edit, Widen(pane.Text()).c_str());
  } else {
    if (dropped > 0) {
      // The character index of line `dropped` is where the kept text begins. Replacing 0 up to
      // that index with nothing removes the dropped lines together with their line breaks.
      LRESULT cut = SendMessageW(edit, EM_LINEINDEX, static_cast<WPARAM>(dropped), 0);
      SendMessageW(edit, EM_SETSEL, 0, cut);
      SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    }
    std::string tail;
    // Each new line is preceded by CRLF, because the existing text ends without a trailing break.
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
    RestorePlace(edit, place);
    SendMessageW(edit, WM_SETREDRAW, TRUE, 0);
  }
  // Turning WM_SETREDRAW back on does not repaint by itself, so the edit is invalidated here.
  InvalidateRect(edit, nullptr, TRUE);
}

}  // namespace zucid
