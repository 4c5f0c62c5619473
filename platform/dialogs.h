// Message boxes. On Windows they are real, top-most warning boxes; the host has
// no window, so it writes them to the standard error stream.
#pragma once

#include <string>

namespace zucid {

// Shows `text` with `caption` (warning icon, top-most) and waits for OK.
void ShowWarningBox(const std::string& text, const std::string& caption);

// A Yes/No confirmation; true for Yes. The host has nobody to ask: it says No.
bool AskYesNo(const std::string& text, const std::string& caption);

// The window the boxes belong to (an HWND on Windows; null for none): while a
// box shown on that window's thread is open, the window takes no input. The
// main window names itself when it is created and clears it when it goes; the
// host has no windows and ignores it.
void SetDialogOwner(void* window);

}  // namespace zucid
