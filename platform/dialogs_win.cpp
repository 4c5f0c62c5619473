#include <windows.h>

#include <atomic>

#include "platform/dialogs.h"
#include "platform/wide_text.h"

namespace zucid {
namespace {

std::atomic<HWND> g_owner{nullptr};

// The owner for a box shown now. A box shown from another thread stays
// unowned: it would tie that thread's input to the owner's and disable a
// window whose thread is not the one waiting.
HWND OwnerForThisThread() {
  HWND owner = g_owner.load();
  if (!owner || !IsWindow(owner)) return nullptr;
  return GetWindowThreadProcessId(owner, nullptr) == GetCurrentThreadId() ? owner : nullptr;
}

}  // namespace

void SetDialogOwner(void* window) { g_owner = static_cast<HWND>(window); }

void ShowWarningBox(const std::string& text, const std::string& caption) {
  MessageBoxW(OwnerForThisThread(), Widen(text).c_str(), Widen(caption).c_str(),
              MB_OK | MB_ICONWARNING | MB_TOPMOST);
}

bool AskYesNo(const std::string& text, const std::string& caption) {
  return MessageBoxW(OwnerForThisThread(), Widen(text).c_str(), Widen(caption).c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_TOPMOST) == IDYES;
}

}  // namespace zucid
