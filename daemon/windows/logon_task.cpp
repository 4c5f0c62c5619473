#include "daemon/windows/logon_task.h"

#include <exception>

#include "daemon/core/config.h"

namespace zucid {

void SetAutoStartTask(const std::string& ExePath, bool Enable, const std::string& config_path,
                      const WindowsLogFn& AddMemo) {
  Config cfg(config_path);
  try {
    if (Enable) {
      logon_task::Register(ExePath);
      cfg.WriteBool("SYSTEM", "AutoOnScheduler", true);
      AddMemo("윈도우 부팅 시 자동실행 등록");
    } else {
      logon_task::Remove();
      cfg.WriteBool("SYSTEM", "AutoOnScheduler", false);
      AddMemo("윈도우 부팅 시 자동실행 해제.");
    }
  } catch (const std::exception& e) {
    AddMemo(std::string("[except] 스케줄러 설정 실패 : ") + e.what());
    // Turning it off is the owner's choice even when the scheduler cannot be
    // reached: kept, so that the next start does not make the task again.
    if (!Enable) {
      try {
        cfg.WriteBool("SYSTEM", "AutoOnScheduler", false);
      } catch (const std::exception&) {
      }
    }
  }
}

}  // namespace zucid
