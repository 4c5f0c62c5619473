#include "daemon/windows/logon_task.h"

#include <exception>

#include "platform/late_bound_win.h"

namespace zucid::logon_task {

namespace {

using late_bound::Object;
using late_bound::Value;

constexpr int kLogonTrigger = 9;          // TASK_TRIGGER_LOGON
constexpr int kExecAction = 0;            // TASK_ACTION_EXEC
constexpr int kHighestRunLevel = 1;       // TASK_RUNLEVEL_HIGHEST
constexpr int kCreateOrUpdate = 6;        // TASK_CREATE_OR_UPDATE
constexpr int kInteractiveToken = 3;      // TASK_LOGON_INTERACTIVE_TOKEN

struct Scheduler {
  Object service;
  Object root;  // the root folder
};

// Connected as the current user.
Scheduler Connect() {
  Scheduler s;
  s.service = Object::Create("Schedule.Service");
  // Server, user, domain and password left empty: this machine, this user.
  s.service.Call("Connect", {Value(), Value(), Value(), Value()});
  s.root = s.service.CallObject("GetFolder", {"\\"});
  return s;
}

// With its trailing separator: the working directory of the action.
std::string FolderOf(const std::string& path) {
  std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// Every value not set here keeps the scheduler's default.
void Register(const std::string& exe_path) {
  Scheduler s = Connect();
  Object definition = s.service.CallObject("NewTask", {0});

  Object info = definition.GetObject("RegistrationInfo");
  info.Put("Description", "ZuCID Daemon 자동 실행");
  info.Put("Author", "ZuCID Software");

  definition.GetObject("Principal").Put("RunLevel", kHighestRunLevel);

  // No user: any user's logon starts it.
  Object trigger = definition.GetObject("Triggers").CallObject("Create", {kLogonTrigger});
  trigger.Put("Id", "LogonTrigger");
  trigger.Put("Enabled", true);
  trigger.Put("Delay", "PT1M");

  Object action = definition.GetObject("Actions").CallObject("Create", {kExecAction});
  action.Put("Path", exe_path);
  action.Put("WorkingDirectory", FolderOf(exe_path));

  Object settings = definition.GetObject("Settings");
  settings.Put("Enabled", true);
  settings.Put("StartWhenAvailable", true);
  settings.Put("Hidden", false);
  settings.Put("DisallowStartIfOnBatteries", false);
  settings.Put("StopIfGoingOnBatteries", false);
  settings.Put("RunOnlyIfNetworkAvailable", true);

  // No user, no password, no security descriptor.
  s.root.Call("RegisterTaskDefinition", {kLogonTaskName, Value(definition.get()), kCreateOrUpdate,
                                         Value(), Value(), kInteractiveToken, Value()});
}

void Remove() {
  Object folder = Connect().root;
  bool found = false;
  try {
    Object tasks = folder.CallObject("GetTasks", {0});  // hidden tasks not included
    const int count = tasks.Get("Count").Integer();
    for (int i = 1; i <= count && !found; ++i) {
      found = tasks.GetObject("Item", {i}).Get("Name").Text() == kLogonTaskName;
    }
  } catch (const std::exception&) {
    // Nothing listed, nothing to delete.
  }
  if (!found) return;
  try {
    folder.Call("DeleteTask", {kLogonTaskName, 0});
  } catch (const std::exception&) {
  }
}

}  // namespace zucid::logon_task
