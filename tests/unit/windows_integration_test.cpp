// The logon task and the firewall rule. On Windows against stand-ins of the
// scheduler's and the firewall's scripting objects, registered in the prefix
// under the system's identifiers while the tests run, and once against the
// system's own; on the host the autostart entry.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/core/config.h"
#include "daemon/windows/firewall_rule.h"
#include "daemon/windows/logon_task.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/late_bound_win.h"
#include "platform/wide_text.h"
#else
#include <cstdlib>
#endif

namespace fs = std::filesystem;
using zucid::AddFirewallRule;
using zucid::Config;
using zucid::SetAutoStartTask;

namespace {

// Collects each logged line in order so a test can compare the whole log; fn() captures `this`, so
// this Log must outlive every call that uses the returned function.
struct Log {
  std::vector<std::string> lines;
  zucid::WindowsLogFn fn() {
    return [this](const std::string& l) { lines.push_back(l); };
  }
  // Gives each line followed by "\n", so an empty log gives "" and a single line "x" gives "x\n".
  std::string all() const {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }
};

// Each test gets a fresh temporary folder that holds its Config.ini; TearDown removes the folder
// through an error_code, so a failed removal does not throw.
class LogonTaskFolder : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = zucid::testing::MakeTempFolder("windows"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The file need not exist: before anything writes it, Choice() reads -1.
  std::string ConfigPath() { return zucid::testing::Utf8(dir_ / "Config.ini"); }
  // SYSTEM/AutoOnScheduler: -1 when absent.
  int Choice() { return Config(ConfigPath()).ReadInteger("SYSTEM", "AutoOnScheduler", -1); }

  // The folder made in SetUp; Config.ini and, on the host, the autostart tree live under it.
  fs::path dir_;
  // Fixture-wide log; tests that call the code twice clear it in between, or use a local Log.
  Log log_;
};

}  // namespace

#ifdef _WIN32

namespace {

using zucid::Narrow;
using zucid::Widen;

// The stand-in server's own class IDs (tools/sim_win_com).
struct Identity {
  const wchar_t* prog_id;
  const wchar_t* clsid;
};
// The order matters: TearDownTestSuite pairs saved_[i] with kStandIns[i], and each class ID must
// match the one that sim_win_com's DllGetClassObject compares against.
const Identity kStandIns[] = {
    {L"Schedule.Service", L"{6B7E1C2A-4F1D-4C8E-9A51-2D3C4B5A6E01}"},
    {L"HNetCfg.FwPolicy2", L"{6B7E1C2A-4F1D-4C8E-9A51-2D3C4B5A6E02}"},
    {L"HNetCfg.FwRule", L"{6B7E1C2A-4F1D-4C8E-9A51-2D3C4B5A6E03}"},
};
// Relative to HKEY_LOCAL_MACHINE in every helper below, so registering needs write access there.
const std::wstring kClasses = L"Software\\Classes\\";

// Reads a key's default string value; gives "" when the key is absent, the value is not REG_SZ, or
// it does not fit in 256 wide characters, and teardown treats "" as nothing to restore.
std::wstring ReadDefault(const std::wstring& key) {
  wchar_t value[256] = {};
  // RegGetValueW takes the buffer size in bytes, here 512.
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS) {
    return {};
  }
  return value;
}

// A null name sets the key's default value; a failed ASSERT_EQ ends only this helper, and the
// caller goes on.
void WriteValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                            nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminator: "Apartment" has 9 characters and is written
  // as 20 bytes.
  RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}

// The running program's folder, with its trailing backslash: C:\b\tests.exe gives C:\b\; with no
// backslash, npos + 1 is 0 and the result is empty.
std::wstring ExeFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L'\\') + 1);
}

// The record and the script of the stand-in, through its exports.
struct StandIn {
  HMODULE module = nullptr;
  void (*Reset)() = nullptr;
  void (*AddTask)(const char*) = nullptr;
  void (*AddRule)(const char*, const char*) = nullptr;
  void (*Fail)(const char*, long) = nullptr;
  const char* (*Calls)() = nullptr;
  const char* (*State)() = nullptr;
};

// Looks up an export by name and casts it through void* to the member's pointer type; when the
// export is missing, the assertion message names it and *f stays null.
template <typename F>
void Bind(HMODULE m, const char* name, F* f) {
  *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
  ASSERT_NE(*f, nullptr) << name;
}

// Points the three identifiers at the stand-in for the suite, and back at
// the system's classes afterwards.
class StandInTest : public LogonTaskFolder {
 protected:
  // For each identity, saves the ProgID's current CLSID, registers the DLL as an Apartment
  // in-process server under the class ID, then points the ProgID at that class ID, so that
  // creation by ProgID reaches the DLL.
  static void SetUpTestSuite() {
    const std::wstring dll = ExeFolder() + L"sim_win_com\\sim_win_com.dll";
    for (const auto& s : kStandIns) {
      saved_.push_back(ReadDefault(kClasses + s.prog_id + L"\\CLSID"));
      const std::wstring server = kClasses + L"CLSID\\" + s.clsid + L"\\InprocServer32";
      WriteValue(server, nullptr, dll);
      WriteValue(server, L"ThreadingModel", L"Apartment");
      WriteValue(kClasses + s.prog_id + L"\\CLSID", nullptr, s.clsid);
    }
    // Loading the same path that the registry names gives the module COM itself will use, so these
    // exports read the same record the created objects write.
    stand_in_.module = LoadLibraryW(dll.c_str());
    ASSERT_NE(stand_in_.module, nullptr);
    HMODULE m = stand_in_.module;
    Bind(m, "StandInReset", &stand_in_.Reset);
    Bind(m, "StandInAddTask", &stand_in_.AddTask);
    Bind(m, "StandInAddRule", &stand_in_.AddRule);
    Bind(m, "StandInFail", &stand_in_.Fail);
    Bind(m, "StandInCalls", &stand_in_.Calls);
    Bind(m, "StandInState", &stand_in_.State);
  }
  // Only ProgIDs whose earlier CLSID was read get it back; every class ID tree that was written is
  // deleted.
  static void TearDownTestSuite() {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      const auto& s = kStandIns[i];
      if (!saved_[i].empty()) WriteValue(kClasses + s.prog_id + L"\\CLSID", nullptr, saved_[i]);
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kClasses + L"CLSID\\" + s.clsid).c_str());
    }
    saved_.clear();
  }
  // Reset clears the record, tasks, rules and failures, so each test starts from an empty folder
  // and an empty rule list; the ASSERT stops a test when suite setup failed to bind.
  void SetUp() override {
    LogonTaskFolder::SetUp();
    ASSERT_NE(stand_in_.Reset, nullptr);
    stand_in_.Reset();
  }
  std::string Calls() { return stand_in_.Calls(); }
  std::string State() { return stand_in_.State(); }

  // Shared by every test of the suite: filled once in SetUpTestSuite and read by
  // TearDownTestSuite.
  static inline std::vector<std::wstring> saved_;
  static inline StandIn stand_in_;
  zucid::late_bound::Apartment apartment_;  // the main thread's, as in the daemon
};

// Builds text in the same form StandInCalls returns, one line each with "\n", so expected and
// actual strings compare directly.
std::string Lines(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* l : lines) s += std::string(l) + "\n";
  return s;
}

// The opening that every scheduler use records: creation, Connect with four empty arguments, then
// the root folder "\".
const std::string kConnect = Lines({"new Service", "Service.Connect(empty, empty, empty, empty)", "Service.GetFolder(\"\\\")"});

// The exact calls in their order; the working directory is the executable's folder with a trailing
// backslash, and a successful registration saves choice 1.
TEST_F(StandInTest, EnableRegistersTheTaskWithEveryValueInItsOrder) {
  SetAutoStartTask("C:\\shop\\ZuCIDDaemon.exe", true, ConfigPath(), log_.fn());
  EXPECT_EQ(Calls(), kConnect + Lines({
                         "Service.NewTask(0)",
                         "Definition.RegistrationInfo",
                         "RegistrationInfo.Description=\"ZuCID Daemon 자동 실행\"",
                         "RegistrationInfo.Author=\"ZuCID Software\"",
                         "Definition.Principal",
                         "Principal.RunLevel=1",
                         "Definition.Triggers",
                         "Triggers.Create(9)",
                         "Trigger.Id=\"LogonTrigger\"",
                         "Trigger.Enabled=true",
                         "Trigger.Delay=\"PT1M\"",
                         "Definition.Actions",
                         "Actions.Create(0)",
                         "Action.Path=\"C:\\shop\\ZuCIDDaemon.exe\"",
                         "Action.WorkingDirectory=\"C:\\shop\\\"",
                         "Definition.Settings",
                         "Settings.Enabled=true",
                         "Settings.StartWhenAvailable=true",
                         "Settings.Hidden=false",
                         "Settings.DisallowStartIfOnBatteries=false",
                         "Settings.StopIfGoingOnBatteries=false",
                         "Settings.RunOnlyIfNetworkAvailable=true",
                         "Folder.RegisterTaskDefinition(\"ZuCIDDaemon\", [Definition], 6, empty, "
                         "empty, 3, empty)",
                     }));
  EXPECT_EQ(log_.all(), "윈도우 부팅 시 자동실행 등록\n");
  EXPECT_EQ(Choice(), 1);
  EXPECT_EQ(State(), "tasks: ZuCIDDaemon; rules:");
}

// A refused registration leaves the saved choice as it was.
TEST_F(StandInTest, RefusedRegistrationIsLoggedAndKeepsTheChoice) {
  // Choice 0 is written first, so that keeping it differs both from a saved 1 and from an absent
  // -1.
  zucid::testing::WriteAll(dir_ / "Config.ini", "[SYSTEM]\r\nAutoOnScheduler=0\r\n");
  // RegisterTaskDefinition answers E_ACCESSDENIED, whose value 0x80070005 the log line must carry.
  stand_in_.Fail("Folder.RegisterTaskDefinition", static_cast<long>(E_ACCESSDENIED));
  SetAutoStartTask("C:\\shop\\ZuCIDDaemon.exe", true, ConfigPath(), log_.fn());
  ASSERT_EQ(log_.lines.size(), 1u) << log_.all();
  // rfind(text, 0) == 0 checks a prefix: the line starts with this text, and anything may follow
  // it.
  EXPECT_EQ(log_.lines[0].rfind("[except] 스케줄러 설정 실패 : RegisterTaskDefinition : 0x80070005", 0),
            0u)
      << log_.all();
  EXPECT_EQ(Choice(), 0);
}

// The walk stops at the task; whatever the listing or the deletion does, the
// choice is saved and the line logged.
TEST_F(StandInTest, DisableWalksTheRootFolderToTheTask) {
  // Items are read from 1 upward, and the walk ends at the first match: in "found second of
  // three", Item(3) is never read. A failed GetTasks or DeleteTask leaves the task in place.
  struct Case {
    const char* name;
    std::vector<const char*> tasks;
    const char* fail;  // a call that fails, or null
    std::string calls_after_connect;
    const char* tasks_after;
  } cases[] = {
      {"found second of three", {"Other", "ZuCIDDaemon", "ZuCIDDaemon2"}, nullptr,
       Lines({"Folder.GetTasks(0)", "Tasks.Count", "Tasks.Item(1)", "Task.Name", "Tasks.Item(2)",
              "Task.Name", "Folder.DeleteTask(\"ZuCIDDaemon\", 0)"}),
       "tasks: Other ZuCIDDaemon2; rules:"},
      {"none of that name", {"ZuCIDDaemon2"}, nullptr,
       Lines({"Folder.GetTasks(0)", "Tasks.Count", "Tasks.Item(1)", "Task.Name"}),
       "tasks: ZuCIDDaemon2; rules:"},
      {"listing fails", {"ZuCIDDaemon"}, "Folder.GetTasks", Lines({"Folder.GetTasks(0)"}),
       "tasks: ZuCIDDaemon; rules:"},
      {"deletion fails", {"ZuCIDDaemon"}, "Folder.DeleteTask",
       Lines({"Folder.GetTasks(0)", "Tasks.Count", "Tasks.Item(1)", "Task.Name",
              "Folder.DeleteTask(\"ZuCIDDaemon\", 0)"}),
       "tasks: ZuCIDDaemon; rules:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stand_in_.Reset();
    log_.lines.clear();
    for (const char* t : c.tasks) stand_in_.AddTask(t);
    if (c.fail) stand_in_.Fail(c.fail, static_cast<long>(E_ACCESSDENIED));
    zucid::testing::WriteAll(dir_ / "Config.ini", "[SYSTEM]\r\nAutoOnScheduler=1\r\n");
    SetAutoStartTask("C:\\shop\\ZuCIDDaemon.exe", false, ConfigPath(), log_.fn());
    EXPECT_EQ(Calls(), kConnect + c.calls_after_connect);
    EXPECT_EQ(State(), c.tasks_after);
    EXPECT_EQ(log_.all(), "윈도우 부팅 시 자동실행 해제.\n");
    EXPECT_EQ(Choice(), 0);
  }
}

// The calls expected when a rule for port 58289 is built and added; the port is written as text.
const std::string kNewRule58289 = Lines({
    "new NewRule",
    "NewRule.Name=\"_ZuCIDDaemon\"",
    "NewRule.Description=\"_ZuCIDDaemon (CID)\"",
    "NewRule.ApplicationName=\"C:\\shop\\ZuCIDDaemon.exe\"",
    "NewRule.Direction=1",
    "NewRule.Enabled=true",
    "NewRule.Action=1",
    "NewRule.Profiles=2147483647",
    "NewRule.Protocol=6",
    "NewRule.LocalPorts=\"58289\"",
    "Rules.Add([NewRule])",
});

// The lookup is by name; Remove comes before every add, even when no rule exists. A port list such
// as "58289,58290" is still rewritten, since it does not equal "58289". State lists rules sorted
// by name: "Other" comes before "_ZuCIDDaemon", because 'O' sorts below '_'.
TEST_F(StandInTest, FirewallRuleIsRewrittenOnlyWhenItsPortDiffers) {
  const std::string lookup =
      Lines({"new Policy", "Policy.Rules", "Rules.Item(\"_ZuCIDDaemon\")"});
  const std::string remove = Lines({"Rules.Remove(\"_ZuCIDDaemon\")"});
  struct Case {
    const char* name;
    const char* existing_ports;  // the rule's, or null for none
    std::string calls;
  } cases[] = {
      {"no rule yet", nullptr, lookup + remove + kNewRule58289},
      {"same port", "58289", lookup + Lines({"Rule.LocalPorts"})},
      {"another port", "58000", lookup + Lines({"Rule.LocalPorts"}) + remove + kNewRule58289},
      {"a port list holding it", "58289,58290",
       lookup + Lines({"Rule.LocalPorts"}) + remove + kNewRule58289},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stand_in_.Reset();
    // The named rule exists only when the case gives ports; "Other" is added every time, to show
    // that it survives.
    if (c.existing_ports) stand_in_.AddRule("_ZuCIDDaemon", c.existing_ports);
    stand_in_.AddRule("Other", "80");
    Log log;
    AddFirewallRule("_ZuCIDDaemon", "C:\\shop\\ZuCIDDaemon.exe", 58289, log.fn());
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(State(), "tasks:; rules: Other=80 _ZuCIDDaemon=58289");
    EXPECT_EQ(log.all(), "");
  }
}

// The full configured number, even one the server cannot listen on; a
// refused add is the one line.
TEST_F(StandInTest, FirewallRuleTakesTheFullNumberAndLogsARefusal) {
  // 123456 reaches LocalPorts unchanged, with no log line.
  Log log;
  AddFirewallRule("_ZuCIDDaemon", "C:\\shop\\ZuCIDDaemon.exe", 123456, log.fn());
  EXPECT_NE(Calls().find("NewRule.LocalPorts=\"123456\"\n"), std::string::npos) << Calls();
  EXPECT_EQ(log.all(), "");

  // Reset between the two halves, so the second add finds no rule and fails at Rules.Add.
  stand_in_.Reset();
  stand_in_.Fail("Rules.Add", static_cast<long>(E_ACCESSDENIED));
  AddFirewallRule("_ZuCIDDaemon", "C:\\shop\\ZuCIDDaemon.exe", 58289, log.fn());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind("[except] 방화벽 COM 등록 실패 : Add : 0x80070005", 0), 0u)
      << log.lines[0];
}

// The system's own objects here refuse the logon trigger and the run level.
TEST_F(LogonTaskFolder, SystemObjectsFailWithTheExceptLines) {
  // This fixture has no apartment of its own, so one is made here; the ProgIDs resolve to whatever
  // the registry names at this point.
  zucid::late_bound::Apartment apartment;
  SetAutoStartTask("C:\\shop\\ZuCIDDaemon.exe", true, ConfigPath(), log_.fn());
  AddFirewallRule("_ZuCIDDaemon", "C:\\shop\\ZuCIDDaemon.exe", 58289, log_.fn());
  // Printed so that the system's actual failure text shows in the test output.
  std::cout << log_.all();
  ASSERT_EQ(log_.lines.size(), 2u) << log_.all();
  EXPECT_EQ(log_.lines[0].rfind("[except] 스케줄러 설정 실패 : ", 0), 0u) << log_.all();
  EXPECT_EQ(log_.lines[1].rfind("[except] 방화벽 COM 등록 실패 : ", 0), 0u) << log_.all();
  // -1 shows that Config.ini was never written after the failed registration.
  EXPECT_EQ(Choice(), -1);
}

}  // namespace

#else

namespace {

// The autostart entry stands for the task; XDG_CONFIG_HOME points at the
// test's folder.
class AutostartTest : public LogonTaskFolder {
 protected:
  // Saves any earlier XDG_CONFIG_HOME and points it at dir_/config, so the entry is written inside
  // the test folder; TearDown restores the old value or unsets the variable.
  void SetUp() override {
    LogonTaskFolder::SetUp();
    const char* old = std::getenv("XDG_CONFIG_HOME");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override {
    if (had_) setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    LogonTaskFolder::TearDown();
  }
  // Where the code under test is expected to put the entry, given the XDG_CONFIG_HOME set in
  // SetUp.
  fs::path Entry() { return dir_ / "config" / "autostart" / "ZuCIDDaemon.desktop"; }

  bool had_ = false;
  std::string old_;
};

// A path with a space is quoted in Exec and left unquoted in Path, which ends with the folder's
// slash.
TEST_F(AutostartTest, OnWritesTheEntryAndOffRemovesIt) {
  SetAutoStartTask("/opt/zu cid/ZuCIDDaemon", true, ConfigPath(), log_.fn());
  ASSERT_TRUE(fs::exists(Entry())) << log_.all();
  const std::string entry = zucid::testing::ReadAll(Entry());
  EXPECT_NE(entry.find("Exec=\"/opt/zu cid/ZuCIDDaemon\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Path=/opt/zu cid/\n"), std::string::npos) << entry;
  EXPECT_EQ(log_.all(), "윈도우 부팅 시 자동실행 등록\n");
  EXPECT_EQ(Choice(), 1);

  // Again: replaced, for the path of now.
  SetAutoStartTask("/srv/ZuCIDDaemon", true, ConfigPath(), log_.fn());
  // A second enable overwrites Exec with the new path.
  EXPECT_NE(zucid::testing::ReadAll(Entry()).find("Exec=\"/srv/ZuCIDDaemon\"\n"), std::string::npos);

  log_.lines.clear();
  // Each disable saves 0 and logs the same line, whether or not an entry was there.
  for (int i = 0; i < 2; ++i) {  // the second finds nothing to remove
    SetAutoStartTask("/srv/ZuCIDDaemon", false, ConfigPath(), log_.fn());
    EXPECT_FALSE(fs::exists(Entry()));
    EXPECT_EQ(Choice(), 0);
  }
  EXPECT_EQ(log_.all(), "윈도우 부팅 시 자동실행 해제.\n윈도우 부팅 시 자동실행 해제.\n");
}

// What a shell would read otherwise is quoted; field codes stay literal.
TEST_F(AutostartTest, ExecQuotesThePath) {
  // As the expected text shows, $, ` and " each gain two backslashes before them, one backslash
  // becomes four, and % becomes %%.
  SetAutoStartTask("/a/$x`y\"z\\w %f/ZuCIDDaemon", true, ConfigPath(), log_.fn());
  EXPECT_NE(zucid::testing::ReadAll(Entry()).find(
                "Exec=\"/a/\\\\$x\\\\`y\\\\\"z\\\\\\\\w %%f/ZuCIDDaemon\"\n"),
            std::string::npos)
      << zucid::testing::ReadAll(Entry());
}

// A folder that cannot be made: the except line, the choice unchanged.
TEST_F(AutostartTest, UnwritableFolderIsLoggedAndKeepsTheChoice) {
  // A plain file sits where the config folder should go, so creating config/autostart fails.
  zucid::testing::WriteAll(dir_ / "config", "a file where the folder goes");
  SetAutoStartTask("/srv/ZuCIDDaemon", true, ConfigPath(), log_.fn());
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_EQ(log_.lines[0].rfind("[except] 스케줄러 설정 실패 : ", 0), 0u) << log_.all();
  // Config.ini was never written, so the choice reads as absent.
  EXPECT_EQ(Choice(), -1);
}

// On the host there is no firewall rule, only one line naming the rule and the port.
TEST(FirewallRuleHostTest, LogsThatItDoesNotApply) {
  Log log;
  AddFirewallRule("_ZuCIDDaemon", "/srv/ZuCIDDaemon", 58289, log.fn());
  EXPECT_EQ(log.all(), "[방화벽] _ZuCIDDaemon : 윈도우 방화벽이 없어 규칙 등록 생략 (포트 58289)\n");
}

}  // namespace

#endif
