// The main thread: one loop that runs the window, the timers and every piece of
// work that other threads hand over. Windows drives it with its message loop,
// the host build with a queue, a condition variable and a timer heap.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace zucid {

class MainLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint32_t;
  static constexpr TimerId kNoTimer = 0;

  virtual ~MainLoop() = default;

  // Creates the loop for this platform, bound to the calling thread, which
  // becomes the main thread.
  static std::unique_ptr<MainLoop> Create();

  // Runs `task` on the main thread later, in posting order. Any thread.
  // Returns false, dropping the task, once the loop has been shut down.
  virtual bool Post(Task task) = 0;

  // Runs `task` on the main thread and waits until it has run. On the main
  // thread itself it runs at once. Returns false without running it when the
  // loop is shut down before the task got its turn.
  virtual bool Send(Task task) = 0;

  // Runs everything that is ready now: posted tasks, due timers and (on
  // Windows) pending window messages. Never waits. Main thread only; may be
  // called from inside a task or a timer (re-entrant waits).
  virtual void ProcessPending() = 0;

  // Repeating timer firing on the main thread every `interval_ms` until it is
  // stopped. Main thread only. Returns kNoTimer on failure.
  virtual TimerId StartTimer(std::uint32_t interval_ms, Task on_tick) = 0;
  // Stopping an unknown or stopped timer does nothing. Main thread only.
  virtual void StopTimer(TimerId id) = 0;

  virtual bool IsMainThread() const = 0;

  // Runs the loop until Quit; returns its exit code. Main thread only.
  virtual int Run() = 0;
  // Makes Run return `exit_code` once the current task has finished. Any thread.
  virtual void Quit(int exit_code) = 0;
  // True once Quit was asked for (the application is terminating).
  virtual bool IsQuitting() const = 0;

  // Refuses any further Post/Send, releases waiting senders and drops what is
  // still queued. Main thread; called once the loop has ended.
  virtual void Shutdown() = 0;

  // Pumps the loop until `done` holds or `timeout` passes; true when `done`
  // held. For tests and for waits that must keep the main thread responsive.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 protected:
  // Waits at most `max_wait` for something to become ready; used by RunUntil.
  virtual void WaitForWork(std::chrono::milliseconds max_wait) = 0;
};

}  // namespace zucid
