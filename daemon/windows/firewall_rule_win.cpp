#include "daemon/windows/firewall_rule.h"

#include <exception>

#include "platform/late_bound_win.h"

namespace zucid {

namespace {

using late_bound::Object;
using late_bound::Value;

constexpr int kInbound = 1;                // NET_FW_RULE_DIR_IN
constexpr int kAllow = 1;                  // NET_FW_ACTION_ALLOW
constexpr int kAllProfiles = 0x7FFFFFFF;   // NET_FW_PROFILE2_ALL
constexpr int kTcp = 6;                    // NET_FW_IP_PROTOCOL_TCP

void EnsureRule(const std::string& name, const std::string& app_path, int port) {
  const std::string ports = std::to_string(port);
  Object rules = Object::Create("HNetCfg.FwPolicy2").GetObject("Rules");
  try {
    // The rule as it stands is left alone, whatever else was changed in it.
    if (rules.GetObject("Item", {name}).Get("LocalPorts").Text() == ports) return;
  } catch (const std::exception&) {
    // No such rule.
  }
  try {
    rules.Call("Remove", {name});
  } catch (const std::exception&) {
    // Nothing to remove.
  }
  Object rule = Object::Create("HNetCfg.FwRule");
  rule.Put("Name", name);
  rule.Put("Description", name + " (CID)");
  rule.Put("ApplicationName", app_path);
  rule.Put("Direction", kInbound);
  rule.Put("Enabled", true);
  rule.Put("Action", kAllow);
  rule.Put("Profiles", kAllProfiles);
  rule.Put("Protocol", kTcp);
  rule.Put("LocalPorts", ports);
  rules.Call("Add", {Value(rule.get())});
}

}  // namespace

void AddFirewallRule(const std::string& RuleName, const std::string& AppPath, int Port,
                     const std::function<void(const std::string& line)>& AddMemo) {
  try {
    late_bound::Apartment apartment;  // for this call, released on every way out
    EnsureRule(RuleName, AppPath, Port);
  } catch (const std::exception& e) {
    AddMemo(std::string("[except] 방화벽 COM 등록 실패 : ") + e.what());
  }
}

}  // namespace zucid
