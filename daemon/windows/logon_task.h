// The daemon starts itself at logon: a task "ZuCIDDaemon" of the system's task
// scheduler (an autostart entry on the host), made or removed as the shop
// owner chose, and the choice kept in Config.ini (SYSTEM/AutoOnScheduler).
#pragma once

#include <functional>
#include <string>

namespace zucid {

inline constexpr const char* kLogonTaskName = "ZuCIDDaemon";

using WindowsLogFn = std::function<void(const std::string& line)>;

// Makes or refreshes the task for `ExePath` (Enable) or removes it, then
// writes the choice to `config_path`. Main thread, where COM is initialised.
// Never throws; reports through `AddMemo`.
void SetAutoStartTask(const std::string& ExePath, bool Enable, const std::string& config_path,
                      const WindowsLogFn& AddMemo);

// The task itself, one implementation per platform.
namespace logon_task {
// Creates the task, or replaces one of that name; throws on failure.
void Register(const std::string& exe_path);
// Removes the task when there is one. Throws only when the scheduler cannot
// be reached; a failing list or deletion is ignored.
void Remove();
}  // namespace logon_task

}  // namespace zucid
