// What the entry point (or a test) gives the daemon: where it lives, its
// window, and the few things a test replaces (pauses, boxes, the clock, the
// web server's address).
#pragma once

#include <cstdlib>
#include <functional>
#include <string>

#include "daemon/app/form_view.h"
#include "platform/local_time.h"

namespace zucid {

struct DaemonEnv {
  std::string exe_folder;  // with trailing separator
  // The running executable's full path (the logon task and the firewall rule
  // name it); the process's own when empty.
  std::string exe_path;
  FormView* view = nullptr;
  // The pause of one pass of the bounded waits; tests count the passes here.
  std::function<void(int ms)> sleep;
  // Top-most warning box; tests answer it themselves.
  std::function<void(const std::string& text, const std::string& caption)> message_box;
  // Opens a web page in the default browser; tests record it.
  std::function<void(const std::string& url)> open_url;
  // Yes/No confirmation; tests answer it themselves.
  std::function<bool(const std::string& text, const std::string& caption)> question;
  NowFn now = LocalNow;
  // Starts a program elevated ("runas") with one parameter text; tests record
  // it. Unset: the shell does it.
  std::function<void(const std::string& file, const std::string& parameters)> run_as;
  // Replaces the build's web server base URL (tests point it at a stand-in).
  std::string server_url_override;
};

// The web server base URL from ZUCID_SERVER_URL, for the demo and the tests
// that run the built daemon beside a stand-in; empty when unset.
inline std::string ServerUrlFromEnvironment() {
  const char* url = std::getenv("ZUCID_SERVER_URL");
  return url ? url : "";
}

}  // namespace zucid
