/*
 * Sleeps in fixed passes and runs pending main-loop work after each, so the awaited condition can
 * change mid-wait. A quit ends it early.
 */
#include "daemon/core/pump_wait.h"

#include <chrono>
#include <thread>

namespace zucid {

void PumpWait::Sleep(int ms) {
  if (sleep_) {
    sleep_(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

bool PumpWait::Wait(int passes, const std::function<bool()>& keep_waiting, int* made) {
  int n = 0;
  bool alive = true;
  while (n < passes && keep_waiting()) {
    Sleep(kPassMs);
    ++n;
    loop_.ProcessPending();
    // Checked after ProcessPending, since that work may begin termination.
    if (loop_.IsQuitting()) {
      alive = false;
      break;
    }
  }
  if (made) *made = n;
  return alive;
}

}  // namespace zucid
