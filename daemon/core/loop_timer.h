// A window timer as the form sees it: an interval, an enabled flag and a
// handler that fires on the main thread while enabled.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/main_loop.h"

namespace zucid {

class LoopTimer {
 public:
  LoopTimer(MainLoop& loop, std::uint32_t interval_ms, std::function<void()> on_timer)
      : loop_(loop), interval_ms_(interval_ms), on_timer_(std::move(on_timer)) {}
  ~LoopTimer() { SetEnabled(false); }
  LoopTimer(const LoopTimer&) = delete;
  LoopTimer& operator=(const LoopTimer&) = delete;

  bool enabled() const { return id_ != MainLoop::kNoTimer; }
  std::uint32_t interval() const { return interval_ms_; }

  void SetEnabled(bool on) {
    if (on == enabled()) return;
    if (on) {
      id_ = loop_.StartTimer(interval_ms_, [this] { on_timer_(); });
    } else {
      loop_.StopTimer(id_);
      id_ = MainLoop::kNoTimer;
    }
  }

  // Changing the interval of a running timer starts its period anew.
  void SetInterval(std::uint32_t ms) {
    interval_ms_ = ms;
    if (enabled()) {
      SetEnabled(false);
      SetEnabled(true);
    }
  }

 private:
  MainLoop& loop_;
  std::uint32_t interval_ms_;
  std::function<void()> on_timer_;
  MainLoop::TimerId id_ = MainLoop::kNoTimer;
};

}  // namespace zucid
