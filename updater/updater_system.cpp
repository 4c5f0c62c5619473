/*
 * Most requests go straight to one platform routine with its result returned unchanged; Sleep and
 * SteadyNow use the standard library instead.
 */
#include "updater/updater_system.h"

#include <exception>
#include <thread>

#include "platform/file_move.h"
#include "platform/file_version.h"
#include "platform/shell.h"

namespace zucid {

int RealUpdaterSystem::FileVersionNo(const std::string& path) {
  try {
    FileVersion v;
    // Only kRead yields the minor field, so a file at version 3.0 gives 0, while any other read
    // result gives -1.
    return ReadFileVersion(path, &v) == FileVersionRead::kRead ? v.minor : -1;
  } catch (const std::exception&) {
    return -1;  // a resource that cannot be read counts as none
  }
}

bool RealUpdaterSystem::MoveFile(const std::string& from, const std::string& to) {
  return MoveFileReplacing(from, to);
}

bool RealUpdaterSystem::KillTask(const std::string& exe_name) {
  return KillProcessesByName(exe_name);
}

ProcessWait RealUpdaterSystem::WaitForProcess(unsigned long pid, std::chrono::milliseconds limit,
                                              const std::function<void()>& pump) {
  return WaitForProcessEnd(pid, limit, pump);
}

bool RealUpdaterSystem::StartProgram(const std::string& path, const std::string& params) {
  return ShellStartProgram(path, params);
}

void RealUpdaterSystem::Sleep(int ms) {
  // Messages wait meanwhile, so ApplyOne pumps the loop between its short sleeps.
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::chrono::steady_clock::time_point RealUpdaterSystem::SteadyNow() {
  // steady_clock never goes backwards, so the retry limit ignores wall-clock changes.
  return std::chrono::steady_clock::now();
}

LocalDateTime RealUpdaterSystem::Now() { return LocalNow(); }

}  // namespace zucid
