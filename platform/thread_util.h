// Letting a thread run on without anyone waiting for it.
#pragma once

#include <system_error>
#include <thread>

namespace zucid {

// Detaches `t`. The MinGW thread library refuses to detach a thread that has
// already ended (and std::thread then throws); such a thread is simply joined,
// which returns at once.
inline void DetachThread(std::thread& t) {
  if (!t.joinable()) return;
  try {
    t.detach();
  } catch (const std::system_error&) {
    if (t.joinable()) t.join();
  }
}

inline void DetachThread(std::thread&& t) { DetachThread(t); }

}  // namespace zucid
