// The boxes and the browser as the daemon shows them: the environment's own
// (tests answer them) or the platform's.
#pragma once

#include <string>

#include "daemon/app/daemon_env.h"

namespace zucid {

// The boxes and the browser, as the environment gives them or the platform's.
class AppDialogs {
 public:
  explicit AppDialogs(const DaemonEnv& env) : env_(env) {}
  void ShowBox(const std::string& text, const std::string& caption);
  bool Ask(const std::string& text, const std::string& caption);
  void OpenUrl(const std::string& url);

 private:
  const DaemonEnv& env_;
};

}  // namespace zucid
