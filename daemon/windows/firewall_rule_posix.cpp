#include "daemon/windows/firewall_rule.h"

namespace zucid {

// The host's firewall is the machine owner's business; the local server's
// port is not opened from here.
void AddFirewallRule(const std::string& RuleName, const std::string& AppPath, int Port,
                     const std::function<void(const std::string& line)>& AddMemo) {
  AddMemo("[방화벽] " + RuleName + " : 윈도우 방화벽이 없어 규칙 등록 생략 (포트 " +
          std::to_string(Port) + ")");
}

}  // namespace zucid
