// The bounded wait of the main thread: pass after pass it sleeps a moment and
// then runs the work that arrived meanwhile (carrier answers, posted work,
// timers), so that what it waits for can happen inside the wait.
#pragma once

#include <functional>

#include "platform/main_loop.h"

namespace zucid {

class PumpWait {
 public:
  using SleepFn = std::function<void(int ms)>;
  static constexpr int kPassMs = 100;

  // `sleep` null: a real sleep. Tests count the passes through it.
  PumpWait(MainLoop& loop, SleepFn sleep) : loop_(loop), sleep_(std::move(sleep)) {}

  // Up to `passes` passes while `keep_waiting` holds (checked before each).
  // False when the application began to terminate meanwhile: the caller ends
  // at once. `made`, when given, receives the number of passes made.
  bool Wait(int passes, const std::function<bool()>& keep_waiting, int* made = nullptr);

  void Sleep(int ms);
  MainLoop& loop() { return loop_; }

 private:
  MainLoop& loop_;
  SleepFn sleep_;
};

}  // namespace zucid
