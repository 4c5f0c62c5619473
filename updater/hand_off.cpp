/*
 * Runs the windowless hand-off: the wait is for process params[0], then params[2] is moved onto
 * params[1], which is started with params[3].
 */
#include "updater/hand_off.h"

#include <chrono>

#include "updater/file_names.h"

namespace zucid {

bool IsHandOff(const std::vector<std::string>& params) {
  return params.size() == 4 && IntOrDefault(params[0], 0) != 0;
}

void RunHandOff(const std::vector<std::string>& params, UpdaterSystem& system) {
  const long long pid = IntOrDefault(params[0], 0);
  // A negative id passes IsHandOff but skips the wait.
  if (pid > 0) system.WaitForProcess(static_cast<unsigned long>(pid), std::chrono::milliseconds(-1), {});
  system.MoveFile(params[2], params[1]);
  system.StartProgram(params[1], params[3]);
}

}  // namespace zucid
