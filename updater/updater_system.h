// What the updater asks of the machine: file versions, moving files, ending
// and waiting for processes, starting programs, sleeping and the clocks.
// RealUpdaterSystem does it through the platform; tests put stand-ins in its
// place (a file that stays locked, a clock that sleeps do not wait for).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/local_time.h"
#include "platform/processes.h"

namespace zucid {

class UpdaterSystem {
 public:
  virtual ~UpdaterSystem() = default;

  // The minor field of the file's version, the number updates compare; -1
  // when the file is missing or has no version.
  virtual int FileVersionNo(const std::string& path) = 0;
  // Moves `from` over `to`, replacing it, across volumes too.
  virtual bool MoveFile(const std::string& from, const std::string& to) = 0;
  // Ends every process whose executable is named `exe_name`; the result of
  // the last attempt, false when none matched.
  virtual bool KillTask(const std::string& exe_name) = 0;
  virtual ProcessWait WaitForProcess(unsigned long pid, std::chrono::milliseconds limit,
                                     const std::function<void()>& pump) = 0;
  // Starts a program in its own folder ("open"), shown, with `params`.
  virtual bool StartProgram(const std::string& path, const std::string& params) = 0;
  // Blocks the thread without handling messages.
  virtual void Sleep(int ms) = 0;
  virtual std::chrono::steady_clock::time_point SteadyNow() = 0;
  virtual LocalDateTime Now() = 0;
};

class RealUpdaterSystem : public UpdaterSystem {
 public:
  int FileVersionNo(const std::string& path) override;
  bool MoveFile(const std::string& from, const std::string& to) override;
  bool KillTask(const std::string& exe_name) override;
  ProcessWait WaitForProcess(unsigned long pid, std::chrono::milliseconds limit,
                             const std::function<void()>& pump) override;
  bool StartProgram(const std::string& path, const std::string& params) override;
  void Sleep(int ms) override;
  std::chrono::steady_clock::time_point SteadyNow() override;
  LocalDateTime Now() override;
};

}  // namespace zucid
