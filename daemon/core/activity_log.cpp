#include "daemon/core/activity_log.h"

#include <utility>

namespace zucid {

ActivityLog::ActivityLog(MainLoop& loop, std::string log_folder,
                         const std::atomic<bool>& is_session_ending, NowFn now)
    : loop_(loop),
      is_session_ending_(is_session_ending),
      now_(now),
      writer_(std::move(log_folder), std::move(now)) {}

void ActivityLog::AddMemo(const std::string& msg) {
  try {
    // A full queue or a stopped writer only loses the file copy.
    writer_.Enqueue(msg);
    // While Windows ends the session the window may be gone: file copy only.
    if (is_session_ending_) return;
    if (loop_.IsMainThread()) {
      ScreenStep(msg);
    } else {
      // The pane lives on the main thread; never wait for it here.
      loop_.Post([this, msg] { ScreenStep(msg); });
    }
  } catch (...) {
  }
}

void ActivityLog::ScreenStep(const std::string& msg) {
  try {
    const std::string screen_line = FormatDateTime(now_()) + " : " + msg;
    pane_.Append(screen_line, auto_scroll ? auto_scroll() : true);
    if (on_screen_line) on_screen_line(screen_line);
  } catch (...) {
  }
}

}  // namespace zucid
