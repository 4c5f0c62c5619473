#include <windows.h>

#include "platform/dialogs.h"
#include "platform/wide_text.h"

namespace zucid {

void ShowWarningBox(const std::string& text, const std::string& caption) {
  MessageBoxW(nullptr, Widen(text).c_str(), Widen(caption).c_str(),
              MB_OK | MB_ICONWARNING | MB_TOPMOST);
}

bool AskYesNo(const std::string& text, const std::string& caption) {
  return MessageBoxW(nullptr, Widen(text).c_str(), Widen(caption).c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_TOPMOST) == IDYES;
}

}  // namespace zucid
