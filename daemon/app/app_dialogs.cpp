/*
 * Sends each box, question and page opening to the environment's function when one is set, and to
 * the platform call otherwise, so tests can answer or record them without real windows.
 */
#include "daemon/app/app_dialogs.h"

#include "platform/dialogs.h"
#include "platform/shell.h"

namespace zucid {

void AppDialogs::ShowBox(const std::string& text, const std::string& caption) {
  if (env_.message_box) {
    env_.message_box(text, caption);
  } else {
    ShowWarningBox(text, caption);
  }
}

bool AppDialogs::Ask(const std::string& text, const std::string& caption) {
  return env_.question ? env_.question(text, caption) : AskYesNo(text, caption);
}

void AppDialogs::OpenUrl(const std::string& url) {
  if (env_.open_url) {
    env_.open_url(url);
  } else {
    ShellOpen(url);
  }
}

}  // namespace zucid
