// Other processes: waiting for one to end and ending them by the name of
// their executable. A Toolhelp snapshot and TerminateProcess on Windows,
// /proc and signals on the host.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace zucid {

// Ends every process whose executable file (name without folder, letters
// compared without regard to case) is `exe_name`, never the calling process.
// True when the last one tried could be ended; false when none matched.
bool KillProcessesByName(const std::string& exe_name);

enum class ProcessWait {
  kEnded,
  kTimedOut,
  kNotOpened,  // no such process, or no right to wait on it
};

// Waits for the process `pid` to end. A negative `limit` waits without end.
// With `pump`, the wait breaks off whenever input arrives for the thread's
// windows and calls `pump` (main thread: process pending messages), so that
// the windows keep painting; each single wait is at most `limit` long, and
// the whole wait times out once `limit` has passed when input breaks it off.
ProcessWait WaitForProcessEnd(unsigned long pid, std::chrono::milliseconds limit,
                              const std::function<void()>& pump = {});

}  // namespace zucid
