// The firewall rule that lets the local server's port in: one named rule for
// the daemon's executable, rewritten only when the port changed.
#pragma once

#include <functional>
#include <string>

namespace zucid {

inline constexpr const char* kFirewallRuleName = "_ZuCIDDaemon";

// Inbound TCP to `AppPath` on `Port` (the full configured number, as decimal
// text). Any thread; never throws, reports only failures through `AddMemo`.
void AddFirewallRule(const std::string& RuleName, const std::string& AppPath, int Port,
                     const std::function<void(const std::string& line)>& AddMemo);

}  // namespace zucid
