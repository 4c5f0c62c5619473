/*
 * Writes each box to standard error as "[caption] text" and flushes at once; a question is logged
 * with "-> No" and answered No.
 */
#include <cstdio>

#include "platform/dialogs.h"

namespace zucid {

void ShowWarningBox(const std::string& text, const std::string& caption) {
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

bool AskYesNo(const std::string& text, const std::string& caption) {
  std::fprintf(stderr, "[%s] %s -> No\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
  return false;
}

void SetDialogOwner(void*) {}

}  // namespace zucid
