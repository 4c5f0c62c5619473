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
      ShowPending();  // what came before this line goes before it
      ScreenStep(msg);
      return;
    }
    // The pane lives on the main thread; never wait for it here.
    bool first;
    {
      std::lock_guard<std::mutex> lock(pending_mu_);
      first = pending_.empty();
      pending_.push_back(msg);
      if (pending_.size() > kMaxPending) pending_.pop_front();
    }
    if (first) loop_.Post([this] { ShowPending(); });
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

void ActivityLog::ShowPending() {
  std::deque<std::string> msgs;
  {
    std::lock_guard<std::mutex> lock(pending_mu_);
    msgs.swap(pending_);
  }
  if (msgs.empty()) return;
  try {
    const std::string stamp = FormatDateTime(now_()) + " : ";
    std::vector<std::string> lines;
    lines.reserve(msgs.size());
    for (const auto& msg : msgs) lines.push_back(stamp + msg);
    pane_.Append(lines, auto_scroll ? auto_scroll() : true);
    if (on_screen_line) {
      for (const auto& line : lines) on_screen_line(line);
    }
  } catch (...) {
  }
}

}  // namespace zucid
