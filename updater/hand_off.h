// The updater's second mode, without a window:
//   ZuCID_Update.exe PID TARGET SOURCE PARAMETERS
// waits for process PID to end, moves SOURCE over TARGET and starts TARGET
// with PARAMETERS.
#pragma once

#include <string>
#include <vector>

#include "updater/updater_system.h"

namespace zucid {

// Exactly four parameters (the program's name not counted), the first a
// non-zero number.
bool IsHandOff(const std::vector<std::string>& params);

// Runs the hand-off; no result is examined (a process that is gone already
// means no wait).
void RunHandOff(const std::vector<std::string>& params, UpdaterSystem& system);

}  // namespace zucid
