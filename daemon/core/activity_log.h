// AddMemo: the one entry point of the activity log. Every message goes onto the
// log pane (on the main thread) and into the daily log file (through the writer
// thread). Callable from any thread; never waits for the disk. Screen steps
// posted to the loop refer to this object: it must outlive the loop's tasks.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <functional>
#include <string>

#include "daemon/core/log_pane.h"
#include "daemon/core/log_writer.h"
#include "platform/local_time.h"
#include "platform/main_loop.h"

namespace zucid {

class ActivityLog {
 public:
  // `is_session_ending`: once set, only the file copy is made.
  ActivityLog(MainLoop& loop, std::string log_folder, const std::atomic<bool>& is_session_ending,
              NowFn now = LocalNow);

  void StartLogThread() { writer_.Start(); }
  void StopLogThread() { writer_.Stop(); }

  void AddMemo(const std::string& msg);

  LogPane& pane() { return pane_; }
  LogWriter& writer() { return writer_; }

  // Whether the pane follows new lines (the check box ck_AutoScroll).
  std::function<bool()> auto_scroll = [] { return true; };
  // Sees every screen line after it was added (the host echoes it to the console).
  std::function<void(const std::string& screen_line)> on_screen_line;

 private:
  void ScreenStep(const std::string& msg);
  // Puts the lines other threads left onto the pane, in one update.
  void ShowPending();

  // Lines from other threads not yet on the pane; one posted task takes all
  // that arrived meanwhile. Beyond kMaxPending the oldest are passed over
  // (the file has every line; the pane keeps far fewer).
  static constexpr std::size_t kMaxPending = LogPane::kMaxLines * 10;
  std::mutex pending_mu_;
  std::deque<std::string> pending_;

  MainLoop& loop_;
  const std::atomic<bool>& is_session_ending_;
  NowFn now_;
  LogWriter writer_;
  LogPane pane_;
};

}  // namespace zucid
