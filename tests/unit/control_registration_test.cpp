// Registration of the carrier control files: against a system of our own,
// where every tool run is counted and its effect on the registry is played,
// and under Wine against the real one with a control that registers its
// type library.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/config.h"
#include "daemon/windows/control_registration.h"
#include "platform/paths.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>

#include <oleauto.h>
#endif

namespace zucid {
namespace {

using testing::FolderWithSeparator;
using testing::MakeTempFolder;

constexpr char kKtFile[] = "KTOpenAPI.dll";
constexpr char kKtKey[] = "KTOpenAPI_DLL_Date";
constexpr char kLgFile[] = "LGUBaseOpenApi.ocx";
constexpr char kLgKey[] = "LGOpenAPI_DLL_Date";
constexpr char kGuid[] = "{6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";

// The machine as registration sees it. The tool, when it runs, does what a
// control's registration does: files its type library under its path, or
// takes it away.
struct World {
  std::map<std::string, std::string> file_stamps;  // path -> last-write text
  std::map<std::string, TypeLibId> type_libs;      // path -> its library
  std::map<std::string, std::string> classes_root;  // key -> default value
  std::vector<std::string> runs;                   // "verb program arguments"
  bool stamp_fails = false;

  void Registered(const std::string& path, const std::string& as_filed) {
    const TypeLibId& lib = type_libs.at(path);
    classes_root["TypeLib\\" + lib.guid] = "";
    classes_root[TypeLibWin32Key(lib)] = as_filed;
  }
};

class FakeSystem : public RegistrationSystem {
 public:
  explicit FakeSystem(World& w) : w_(w) {}
  bool FileExists(const std::string& path) override { return w_.file_stamps.count(path) > 0; }
  std::string FileStamp(const std::string& path) override {
    if (w_.stamp_fails) throw std::runtime_error(" 접근이 거부되었습니다 ");
    return w_.file_stamps.at(path);
  }
  bool LoadTypeLibId(const std::string& path, TypeLibId* id) override {
    auto it = w_.type_libs.find(path);
    if (it == w_.type_libs.end()) return false;
    *id = it->second;
    return true;
  }
  bool ReadClassesRootDefault(const std::string& key, std::string* value) override {
    auto it = w_.classes_root.find(key);
    if (it == w_.classes_root.end()) return false;
    *value = it->second;
    return true;
  }
  bool ClassesRootKeyExists(const std::string& key) override {
    return w_.classes_root.count(key) > 0;
  }
  void ShellExecuteHidden(const std::string& verb, const std::string& program,
                          const std::string& arguments, int wait_ms) override {
    EXPECT_GT(wait_ms, 0);
    w_.runs.push_back(verb + " " + program + " " + arguments);
    const bool unregister = arguments.rfind("/u /s \"", 0) == 0;
    const std::string path =
        arguments.substr(unregister ? 7 : 4, arguments.size() - (unregister ? 8 : 5));
    auto lib = w_.type_libs.find(path);
    if (lib == w_.type_libs.end()) return;
    if (unregister) {
      std::erase_if(w_.classes_root, [&](const auto& kv) {
        return kv.first.rfind("TypeLib\\" + lib->second.guid, 0) == 0;
      });
    } else {
      w_.Registered(path, path);
    }
  }

 private:
  World& w_;
};

class ControlRegistrationTest : public ::testing::Test {
 protected:
  ControlRegistrationTest()
      : folder_(MakeTempFolder("registration")),
        exe_folder_(FolderWithSeparator(folder_)),
        kt_path_(exe_folder_ + kKtFile) {
    world_.file_stamps[kt_path_] = "2026-12-01 09:00:00";
    world_.type_libs[kt_path_] = {kGuid, 1, 0};
  }
  ~ControlRegistrationTest() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  ControlRegistration Make() {
    return ControlRegistration([this](const std::string& l) { log_.push_back(l); }, exe_folder_,
                               std::make_unique<FakeSystem>(world_),
                               [this](int ms) { pauses_.push_back(ms); });
  }
  std::string Marker(const char* key) const {
    return Config(exe_folder_ + "Config.ini").ReadString("SYSTEM", key, "<absent>");
  }
  std::string Quoted(const std::string& p) const { return "\"" + p + "\""; }

  std::filesystem::path folder_;
  std::string exe_folder_;
  std::string kt_path_;
  World world_;
  std::vector<std::string> log_;
  std::vector<int> pauses_;
};

TEST_F(ControlRegistrationTest, FirstStartRunsTheToolTwiceAndASecondStartNothing) {
  Make().RegisterControl(kKtFile, kKtKey);
  EXPECT_EQ(world_.runs, (std::vector<std::string>{
                             "runas regsvr32.exe /u /s " + Quoted(kt_path_),
                             "runas regsvr32.exe /s " + Quoted(kt_path_)}));
  EXPECT_EQ(pauses_, (std::vector<int>{500, 500}));
  EXPECT_EQ(Marker(kKtKey), "2026-12-01 09:00:00");

  world_.runs.clear();
  Make().RegisterControl(kKtFile, kKtKey);
  EXPECT_TRUE(world_.runs.empty());
  EXPECT_TRUE(log_.empty());
}

// What makes an already registered control register again, and what does not.
TEST_F(ControlRegistrationTest, RegistersAgainOnlyWhenTheFileOrTheRegistryChanged) {
  struct Case {
    const char* name;
    std::function<void(World& w, const std::string& path)> change;
    bool runs;
  };
  const Case cases[] = {
      {"nothing changed", [](World&, const std::string&) {}, false},
      {"registry path differs only in case and quotes",
       [](World& w, const std::string& path) {
         std::string upper;
         for (char c : path) upper += static_cast<char>(std::toupper(c));
         w.Registered(path, "\"" + upper + "\"");
       },
       false},
      {"file replaced (new last-write time)",
       [](World& w, const std::string& path) { w.file_stamps[path] = "2026-12-24 18:30:00"; },
       true},
      {"registered from another folder",
       [](World& w, const std::string& path) { w.Registered(path, "C:\\Old Shop\\KTOpenAPI.dll"); },
       true},
      {"registration declined or undone",
       [](World& w, const std::string&) { w.classes_root.clear(); }, true},
      {"another version of the library registered",
       [](World& w, const std::string& path) {
         w.classes_root.clear();
         w.classes_root["TypeLib\\" + std::string(kGuid) + "\\2.0\\0\\win32"] = path;
       },
       true},
      {"no type library in the file",
       [](World& w, const std::string& path) { w.type_libs.erase(path); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_.classes_root.clear();
    world_.file_stamps[kt_path_] = "2026-12-01 09:00:00";
    world_.type_libs[kt_path_] = {kGuid, 1, 0};
    Make().RegisterControl(kKtFile, kKtKey);
    world_.runs.clear();

    c.change(world_, kt_path_);
    const std::string stamp = world_.file_stamps[kt_path_];
    Make().RegisterControl(kKtFile, kKtKey);
    EXPECT_EQ(world_.runs.size(), c.runs ? 2u : 0u);
    EXPECT_EQ(Marker(kKtKey), stamp);
  }
}

TEST_F(ControlRegistrationTest, SwitchingCarriersUnregistersTheOtherAndEmptiesItsMarker) {
  Make().RegisterControl(kKtFile, kKtKey);
  world_.runs.clear(), pauses_.clear();

  ControlRegistration r = Make();
  r.UnregisterControl(kKtFile, kKtKey);
  r.RegisterControl(kLgFile, kLgKey);
  EXPECT_EQ(world_.runs, (std::vector<std::string>{"runas regsvr32.exe /u /s " + Quoted(kt_path_)}));
  EXPECT_EQ(pauses_, (std::vector<int>{500}));
  EXPECT_EQ(Marker(kKtKey), "");
  EXPECT_TRUE(world_.classes_root.empty());
  EXPECT_EQ(log_, (std::vector<std::string>{"LGUBaseOpenApi.ocx 파일이 없습니다!"}));
  EXPECT_EQ(Marker(kLgKey), "<absent>");

  // Switching back registers it again though the file did not change.
  world_.runs.clear();
  Make().RegisterControl(kKtFile, kKtKey);
  EXPECT_EQ(world_.runs.size(), 2u);
}

TEST_F(ControlRegistrationTest, UnregisteringLeavesAControlThatIsNotRegisteredOrNotThere) {
  Config(exe_folder_ + "Config.ini").WriteString("SYSTEM", kKtKey, "kept");
  ControlRegistration r = Make();
  r.UnregisterControl(kKtFile, kKtKey);  // not registered
  r.UnregisterControl(kLgFile, kLgKey);  // no such file
  EXPECT_TRUE(world_.runs.empty());
  EXPECT_EQ(Marker(kKtKey), "kept");
  EXPECT_TRUE(log_.empty());
}

TEST_F(ControlRegistrationTest, AFailureIsOneLineAndNoToolRun) {
  Make().RegisterControl(kKtFile, kKtKey);
  world_.runs.clear();
  world_.stamp_fails = true;
  Make().RegisterControl(kKtFile, kKtKey);
  EXPECT_TRUE(world_.runs.empty());
  EXPECT_EQ(log_, (std::vector<std::string>{"[except] KTOpenAPI.dll 등록 실패 : 접근이 거부되었습니다"}));
}

TEST(ControlRegistrationWithoutSystemTest, SaysItDoesNotApplyAndTouchesNothing) {
  const auto folder = MakeTempFolder("registration-none");
  std::vector<std::string> log;
  ControlRegistration r([&](const std::string& l) { log.push_back(l); },
                        FolderWithSeparator(folder), nullptr);
  r.UnregisterControl(kLgFile, kLgKey);
  r.RegisterControl(kKtFile, kKtKey);
  EXPECT_EQ(log, (std::vector<std::string>{"[등록] KTOpenAPI.dll : Windows에서만 등록합니다"}));
  EXPECT_FALSE(std::filesystem::exists(folder / "Config.ini"));
  std::filesystem::remove_all(folder);
}

#ifdef _WIN32

// The real system, with every tool run counted on its way to the shell.
class CountingSystem : public RegistrationSystem {
 public:
  explicit CountingSystem(int* runs) : real_(MakeRegistrationSystem()), runs_(runs) {}
  bool FileExists(const std::string& p) override { return real_->FileExists(p); }
  std::string FileStamp(const std::string& p) override { return real_->FileStamp(p); }
  bool LoadTypeLibId(const std::string& p, TypeLibId* id) override {
    return real_->LoadTypeLibId(p, id);
  }
  bool ReadClassesRootDefault(const std::string& k, std::string* v) override {
    return real_->ReadClassesRootDefault(k, v);
  }
  bool ClassesRootKeyExists(const std::string& k) override {
    return real_->ClassesRootKeyExists(k);
  }
  void ShellExecuteHidden(const std::string& verb, const std::string& program,
                          const std::string& arguments, int wait_ms) override {
    ++*runs_;
    real_->ShellExecuteHidden(verb, program, arguments, wait_ms);
  }

 private:
  std::unique_ptr<RegistrationSystem> real_;
  int* runs_;
};

// The registry as the test control's registration leaves it: the path its
// type library is filed under, or empty when it is not registered at all.
std::string RegisteredPath() {
  std::string value;
  MakeRegistrationSystem()->ReadClassesRootDefault(
      std::string("TypeLib\\") + kGuid + "\\1.0\\0\\win32", &value);
  return value;
}

// The tool runs on its own; its work shows in the registry a little later.
template <class Pred>
bool WaitFor(Pred done, int seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

void Unregister() {
  UnRegisterTypeLib(GUID{0x6F1B2C3D, 0x4E5F, 0x4A6B, {0x8C, 0x7D, 0x9E, 0x0F, 0x1A, 0x2B, 0x3C, 0x4D}},
                    1, 0, 0, SYS_WIN32);
}

// Under Wine, with a control that registers its type library through regsvr32.
TEST(ControlRegistrationWineTest, RegistersUnregistersAndFollowsTheFolder) {
  Unregister();
  const auto root = MakeTempFolder("registration-wine");
  const auto shop = root / "shop";
  std::filesystem::create_directories(shop);
  const std::filesystem::path control =
      std::filesystem::u8path(ExecutableFolder()) / "test_control" / "ZuCidTestControl.dll";
  ASSERT_TRUE(std::filesystem::exists(control)) << control;
  std::filesystem::copy_file(control, shop / kKtFile);

  int runs = 0;
  std::vector<std::string> log;
  auto make = [&](const std::filesystem::path& folder) {
    return ControlRegistration([&](const std::string& l) { log.push_back(l); },
                               FolderWithSeparator(folder),
                               std::make_unique<CountingSystem>(&runs));
  };
  auto marker = [](const std::filesystem::path& folder) {
    return Config(FolderWithSeparator(folder) + "Config.ini").ReadString("SYSTEM", kKtKey, "");
  };
  const std::string kt_path = FolderWithSeparator(shop) + kKtFile;

  // First start: both runs, the library filed under the file's path, the stamp kept.
  make(shop).RegisterControl(kKtFile, kKtKey);
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(WaitFor([&] { return SameRegisteredPath(RegisteredPath(), kt_path); }))
      << RegisteredPath();
  const std::string first_stamp = marker(shop);
  EXPECT_FALSE(first_stamp.empty());

  // Second start: nothing runs.
  runs = 0;
  make(shop).RegisterControl(kKtFile, kKtKey);
  EXPECT_EQ(runs, 0);

  // The file replaced by a newer one: registered again, the new stamp kept.
  std::filesystem::last_write_time(shop / kKtFile, std::filesystem::last_write_time(shop / kKtFile) +
                                                       std::chrono::hours(1));
  make(shop).RegisterControl(kKtFile, kKtKey);
  EXPECT_EQ(runs, 2);
  EXPECT_NE(marker(shop), first_stamp);
  EXPECT_TRUE(WaitFor([&] { return SameRegisteredPath(RegisteredPath(), kt_path); }));

  // The folder moved: the registry names the old path, so it registers from the new one.
  const auto moved = root / "moved";
  std::filesystem::rename(shop, moved);
  const std::string moved_path = FolderWithSeparator(moved) + kKtFile;
  runs = 0;
  make(moved).RegisterControl(kKtFile, kKtKey);
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(WaitFor([&] { return SameRegisteredPath(RegisteredPath(), moved_path); }))
      << RegisteredPath();

  // Switching to the other carrier: this control unregistered, its marker emptied,
  // and the other's file is missing here.
  runs = 0;
  ControlRegistration switched = make(moved);
  switched.UnregisterControl(kKtFile, kKtKey);
  switched.RegisterControl(kLgFile, kLgKey);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(WaitFor([&] { return RegisteredPath().empty(); })) << RegisteredPath();
  EXPECT_EQ(marker(moved), "");
  EXPECT_EQ(log, (std::vector<std::string>{"LGUBaseOpenApi.ocx 파일이 없습니다!"}));

  // The next start finds nothing of it registered and runs nothing.
  runs = 0;
  make(moved).UnregisterControl(kKtFile, kKtKey);
  EXPECT_EQ(runs, 0);

  Unregister();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

#endif  // _WIN32

}  // namespace
}  // namespace zucid
