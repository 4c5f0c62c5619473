// The host loop: the shared task queue, a condition variable to wait on and a
// timer heap on the steady clock.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/main_loop.h"
#include "platform/task_queue.h"

namespace zucid {
namespace {

using Clock = std::chrono::steady_clock;

// Same floor as the Windows timers, so both builds tick alike.
constexpr std::uint32_t kMinTimerMs = 10;

class Shared final : public internal::TaskQueue {
 public:
  // Waits until a task is queued, Wake is called or `until` passes.
  void WaitUntil(std::optional<Clock::time_point> until) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t seen = wake_seq_;
    auto ready = [&] { return HasTasksLocked() || wake_seq_ != seen; };
    if (until) {
      cv_.wait_until(lock, *until, ready);
    } else {
      cv_.wait(lock, ready);
    }
  }

  void RequestQuit(int exit_code) {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_pending_ = true;
    exit_code_ = exit_code;
    quitting_ = true;
    WakeLocked();
  }

  // Consumes a pending quit request.
  bool TakeQuit(int* exit_code) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!quit_pending_) return false;
    quit_pending_ = false;
    *exit_code = exit_code_;
    return true;
  }

  bool quitting() const { return quitting_; }

 protected:
  void WakeLocked() override {
    ++wake_seq_;
    cv_.notify_one();
  }

 private:
  std::condition_variable cv_;
  std::uint64_t wake_seq_ = 0;
  bool quit_pending_ = false;
  int exit_code_ = 0;
  std::atomic<bool> quitting_{false};
};

class PosixMainLoop final : public MainLoop {
 public:
  PosixMainLoop() : shared_(std::make_shared<Shared>()), main_thread_(std::this_thread::get_id()) {}
  ~PosixMainLoop() override { Shutdown(); }

  bool Post(Task task) override { return shared_->Post(std::move(task)); }

  bool Send(Task task) override {
    if (IsMainThread()) {
      if (shared_->IsClosed()) return false;
      if (task) task();
      return true;
    }
    // The copy keeps the queue alive even if the loop goes away meanwhile.
    std::shared_ptr<Shared> shared = shared_;
    return shared->SendAndWait(std::move(task));
  }

  void ProcessPending() override {
    assert(IsMainThread());
    // Only what is ready now: tasks posted meanwhile wait for the next call,
    // so a task that re-posts itself cannot keep this from returning.
    for (std::size_t n = shared_->Size(); n > 0 && shared_->RunOne(); --n) {
    }
    const Clock::time_point now = Clock::now();
    while (FireOneDueTimer(now)) {
    }
  }

  TimerId StartTimer(std::uint32_t interval_ms, Task on_tick) override {
    assert(IsMainThread());
    if (shutdown_) return kNoTimer;
    TimerId id = next_timer_id_++;
    if (id == kNoTimer) id = next_timer_id_++;
    const std::chrono::milliseconds interval{std::max(interval_ms, kMinTimerMs)};
    timers_[id] = Timer{interval, std::make_shared<Task>(std::move(on_tick))};
    heap_.push(Due{Clock::now() + interval, id});
    return id;
  }

  void StopTimer(TimerId id) override {
    // Its heap entry stays behind and is skipped when it comes up.
    timers_.erase(id);
  }

  bool IsMainThread() const override { return std::this_thread::get_id() == main_thread_; }

  int Run() override {
    assert(IsMainThread());
    int exit_code = 0;
    for (;;) {
      // One piece of work at a time, so a quit ends the loop right after the
      // task that asked for it. Timers yield to tasks, as on Windows.
      if (shared_->TakeQuit(&exit_code)) return exit_code;
      if (shared_->RunOne()) continue;
      if (FireOneDueTimer(Clock::now())) continue;
      shared_->WaitUntil(NextDue());
    }
  }

  void Quit(int exit_code) override { shared_->RequestQuit(exit_code); }

  bool IsQuitting() const override { return shared_->quitting(); }

  void Shutdown() override {
    if (shutdown_) return;
    shutdown_ = true;
    shared_->Close();
    // Callbacks may own resources; release them now rather than with the loop.
    std::unordered_map<TimerId, Timer> timers;
    timers.swap(timers_);
    heap_ = {};
  }

 protected:
  void WaitForWork(std::chrono::milliseconds max_wait) override {
    Clock::time_point until = Clock::now() + max_wait;
    if (auto due = NextDue(); due && *due < until) until = *due;
    shared_->WaitUntil(until);
  }

 private:
  struct Timer {
    std::chrono::milliseconds interval;
    // Shared so that a callback stopping its own timer does not destroy itself.
    std::shared_ptr<Task> on_tick;
  };
  struct Due {
    Clock::time_point at;
    TimerId id;
    bool operator>(const Due& other) const { return at > other.at; }
  };

  // Fires the earliest timer due at or before `now`, if any.
  bool FireOneDueTimer(Clock::time_point now) {
    while (!heap_.empty() && heap_.top().at <= now) {
      const TimerId id = heap_.top().id;
      heap_.pop();
      auto it = timers_.find(id);
      if (it == timers_.end()) continue;  // stopped
      // Rescheduled before it runs: a nested wait in the callback may see it
      // again, as a Windows timer would fire again.
      heap_.push(Due{Clock::now() + it->second.interval, id});
      std::shared_ptr<Task> on_tick = it->second.on_tick;
      internal::TaskQueue::RunGuarded(*on_tick);
      return true;
    }
    return false;
  }

  std::optional<Clock::time_point> NextDue() {
    while (!heap_.empty() && !timers_.contains(heap_.top().id)) heap_.pop();
    if (heap_.empty()) return std::nullopt;
    return heap_.top().at;
  }

  std::shared_ptr<Shared> shared_;
  const std::thread::id main_thread_;
  bool shutdown_ = false;

  // Main thread only.
  std::unordered_map<TimerId, Timer> timers_;
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> heap_;
  TimerId next_timer_id_ = 1;
};

}  // namespace

std::unique_ptr<MainLoop> MainLoop::Create() { return std::make_unique<PosixMainLoop>(); }

}  // namespace zucid
