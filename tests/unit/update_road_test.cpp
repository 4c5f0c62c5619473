// The daemon's side of the update road, in process against the stand-in
// update server: the start-up hand-over and its count, the new updater put in
// place, the package fetched when the updater is missing (and refused when its
// signature does not hold), the hourly notice and its button.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "build_config.h"
#include "daemon/app/daemon.h"
#include "daemon/carrier/sim/sim_carrier.h"
#include "daemon/core/config.h"
#include "daemon/windows/file_version.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/update_manifest.h"
#include "tests/unit/test_support.h"
#include "tests/unit/uplink_test_peer.h"
#include "tools/update_server/stand_in_update_server.h"

namespace zucid {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::FolderWithSeparator;
using testing::ReadAll;
using testing::Utf8;
using testing::WriteAll;
using tools::StandInUpdateServer;

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

fs::path Built(const std::string& name) {
  const std::string folder = ExecutableFolder();
  return fs::path(std::u8string(folder.begin(), folder.end())) / name;
}

const std::string kUpdater = kUpdaterFileName;
const std::string kDaemonExe = std::string("ZuCIDDaemon") + kExeSuffix;

class UpdateRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempFolder("road");
    site_ = testing::MakeTempFolder("site");
    fs::create_directories(site_ / "Update/ZuCID/AutoUpdate");
    // The installed daemon: the build's own executable, with the build's version.
    fs::copy_file(Built(kDaemonExe), dir_ / kDaemonExe);
    FileVersion v;
    ParseFileVersion(build::kVersion, &v);
    installed_ = v.minor;
    server_ = std::make_unique<StandInUpdateServer>(Utf8(site_));
    SetEnv("ZUCID_UPDATE_URL", server_->base_url());
    // The KT control on the simulated line, for the notice's logout.
    SetEnv("ZUCID_CARRIER", "sim");
    SetEnv("ZUCID_SIM_PORT", "0");
    SimLine::Instance().Reset();
#ifdef _WIN32
    fs::copy_file(Built("sim_kt\\KTOpenAPI.dll"), dir_ / "KTOpenAPI.dll");
#else
    WriteAll(dir_ / "KTOpenAPI.dll", "");
#endif
  }
  void TearDown() override {
    daemon_.reset();
    loop_.reset();
    server_.reset();
    SetEnv("ZUCID_UPDATE_URL", "http://127.0.0.1:9");
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::remove_all(site_, ec);
  }

  // The manifest for `version`, signed for the package as given.
  void Announce(int version, const std::string& signature = "") {
    WriteAll(site_ / "Update/ZuCID/AutoUpdate/DuZODAruvU.inf",
             "#version=" + std::to_string(version) + "\r\n" +
                 (signature.empty() ? "" : "#signature=" + signature + "\r\n"));
  }
  // The signed test package; `tamper` changes a byte after signing.
  void ServePackage(bool tamper) {
    std::string cab = ReadAll(Built("update_fixtures/daemon.cab"));
    std::string sig = ReadAll(Built("update_fixtures/daemon.cab.sig"));
    while (!sig.empty() && (sig.back() == '\n' || sig.back() == '\r')) sig.pop_back();
    if (tamper) cab[cab.size() / 2] ^= 0x20;
    WriteAll(site_ / "Update/ZuCID/AutoUpdate/DuZODAruvU.cab", cab);
    Announce(installed_ + 1, sig);
  }
  Config config() { return Config(Utf8(dir_ / "Config.ini")); }

  TfmMain& Start() {
    loop_ = MainLoop::Create();
    Daemon::Env env;
    env.exe_folder = FolderWithSeparator(dir_);
    env.exe_path = Utf8(dir_ / kDaemonExe);
    env.message_box = [this](const std::string& text, const std::string& caption) {
      boxes_.push_back(caption + "|" + text);
    };
    env.sleep = [this](int) {
      ++sleeps_;
      if (on_sleep_) on_sleep_(sleeps_);
    };
    env.run_as = [this](const std::string& file, const std::string& params) {
      started_.push_back(file + "|" + params);
    };
    g_.ConfigPath = Utf8(dir_ / "Config.ini");
    daemon_ = std::make_unique<Daemon>(*loop_, g_, env);
    TfmMain& form = daemon_->main_form();
    form.FormCreate();
    form.FormShow();
    EXPECT_TRUE(loop_->RunUntil([&] { return form.FirstShow(); }, 20s));
    return form;
  }
  bool PaneHas(const std::string& needle) {
    for (const auto& line : daemon_->main_form().mm_Msg().lines()) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  std::string UpdaterStart() const {
    return Utf8(dir_ / kUpdater) + "|" + std::to_string(CurrentProcessId()) + " \"" +
           Utf8(dir_ / kDaemonExe) + "\"";
  }
  int ManifestRequests() const {
    int n = 0;
    for (const auto& r : server_->Requests()) n += r == kDaemonManifestPath;
    return n;
  }

  fs::path dir_, site_;
  int installed_ = 0;
  std::unique_ptr<StandInUpdateServer> server_;
  GlobalVars g_;
  std::unique_ptr<MainLoop> loop_;
  std::unique_ptr<Daemon> daemon_;
  std::vector<std::string> boxes_, started_;
  int sleeps_ = 0;
  std::function<void(int)> on_sleep_;
};

TEST_F(UpdateRoadTest, NewerVersionHandsOverBeforeTheRestOfTheStart) {
  WriteAll(dir_ / kUpdater, "updater");
  Announce(installed_ + 1);
  config().WriteInteger("AUTOUPDATE", "CNT", 2);
  TfmMain& form = Start();

  EXPECT_EQ(started_, std::vector<std::string>{UpdaterStart()});
  EXPECT_EQ(config().ReadInteger("AUTOUPDATE", "CNT", -1), 3);
  EXPECT_TRUE(loop_->IsQuitting());
  EXPECT_TRUE(PaneHas("DuZODAruvU 업데이트 준비중 : " + std::to_string(installed_) + " → " +
                      std::to_string(installed_ + 1)));
  // The rest of the start never ran: no carrier control, no local server.
  EXPECT_EQ(form.ctrlKTOpenAPI(), nullptr);
  EXPECT_FALSE(form.tmr_CheckAutoUpdate().enabled());
  EXPECT_FALSE(PaneHas("로컬서버 : 실행"));
}

TEST_F(UpdateRoadTest, CountOfTenOrAnUnreadableConfigStartsNormally) {
  Announce(installed_ + 1);
  WriteAll(dir_ / kUpdater, "updater");
  config().WriteInteger("AUTOUPDATE", "CNT", 10);
  TfmMain& form = Start();
  EXPECT_TRUE(PaneHas("Auto Update Loop Cnt : 10"));
  EXPECT_EQ(ManifestRequests(), 0);
  EXPECT_TRUE(started_.empty());
  EXPECT_EQ(config().ReadInteger("AUTOUPDATE", "CNT", -1), 0);
  EXPECT_TRUE(form.tmr_CheckAutoUpdate().enabled());
  daemon_.reset();
  loop_.reset();

  // A Config.ini that cannot be read: the count is taken as 10.
  fs::remove(dir_ / "Config.ini");
  fs::create_directories(dir_ / "Config.ini");
  Start();
  EXPECT_TRUE(PaneHas("[except] Auto Update Loop Cnt : 10"));
  EXPECT_EQ(ManifestRequests(), 0);
  EXPECT_TRUE(started_.empty());
}

TEST_F(UpdateRoadTest, NewUpdaterFromItsFolderIsPutInPlace) {
  WriteAll(dir_ / kUpdater, "old updater");
  fs::create_directories(dir_ / "ZuCID_Update");
  WriteAll(dir_ / "ZuCID_Update" / kUpdater, "new updater");
  Announce(installed_);  // no update: the copy happens all the same
  Start();
  EXPECT_EQ(ReadAll(dir_ / kUpdater), "new updater");
  EXPECT_FALSE(fs::exists(dir_ / "ZuCID_Update"));
  EXPECT_TRUE(started_.empty());
}

#ifdef _WIN32
// The updater that left the new copy is still ending when the daemon starts:
// its file is in use for a moment, and the copy waits for it; a file that
// stays in use is left with a line, the folder kept for the next start.
TEST_F(UpdateRoadTest, NewUpdaterWaitsWhileTheOldOneIsStillEnding) {
  WriteAll(dir_ / kUpdater, "old updater");
  fs::create_directories(dir_ / "ZuCID_Update");
  WriteAll(dir_ / "ZuCID_Update" / kUpdater, "new updater");
  Announce(installed_);
  HANDLE held = CreateFileW((dir_ / kUpdater).wstring().c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  on_sleep_ = [&](int n) {
    if (n == 3) CloseHandle(held);
  };
  Start();
  EXPECT_EQ(ReadAll(dir_ / kUpdater), "new updater");
  EXPECT_FALSE(fs::exists(dir_ / "ZuCID_Update"));
  EXPECT_FALSE(PaneHas("VuZuDUD_Uvedav.exe Copy"));
  daemon_.reset();
  loop_.reset();

  fs::create_directories(dir_ / "ZuCID_Update");
  WriteAll(dir_ / "ZuCID_Update" / kUpdater, "newer updater");
  held = CreateFileW((dir_ / kUpdater).wstring().c_str(), GENERIC_READ, 0, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  on_sleep_ = nullptr;
  Start();
  CloseHandle(held);
  EXPECT_TRUE(PaneHas("[except] VuZuDUD_Uvedav.exe Copy : "));
  EXPECT_EQ(ReadAll(dir_ / kUpdater), "new updater");
  EXPECT_TRUE(fs::exists(dir_ / "ZuCID_Update" / kUpdater));
}
#endif

TEST_F(UpdateRoadTest, MissingUpdaterIsFetchedWithTheSignedPackage) {
  ServePackage(/*tamper=*/false);
  Start();
  EXPECT_EQ(ReadAll(dir_ / kUpdater), "new updater\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "ZuCID_Update"));
  // The running daemon is not overwritten; the updater applies this one.
  EXPECT_EQ(ReadAll(dir_ / "ZuCIDDaemon.exe.uTmp"), "new daemon\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "ZuCID_UpdateV.cab"));
  EXPECT_EQ(started_, std::vector<std::string>{UpdaterStart()});
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(UpdateRoadTest, PackageThatFailsItsSignatureIsNeverUnpacked) {
  ServePackage(/*tamper=*/true);
  TfmMain& form = Start();
  EXPECT_TRUE(PaneHas("[ERROR] 업데이트 파일 서명 확인 실패! 업데이트 진행 불가! "));
  EXPECT_FALSE(fs::exists(dir_ / kUpdater));
  EXPECT_FALSE(fs::exists(dir_ / "ZuCIDDaemon.exe.uTmp"));
  EXPECT_FALSE(fs::exists(dir_ / "ZuCID_UpdateV.cab"));
  EXPECT_EQ(boxes_, (std::vector<std::string>{"[CID] 알림|[ERROR] 업데이트 진행 불가!\r\n관리자에게 문의하세요.",
                                              "[CID] 알림|업데이트를 진행 할 수 없습니다."}));
  EXPECT_TRUE(started_.empty());
  EXPECT_TRUE(form.tmr_CheckAutoUpdate().enabled());  // a normal start
  EXPECT_EQ(config().ReadInteger("AUTOUPDATE", "CNT", -1), 0);
}

TEST_F(UpdateRoadTest, HourlyNoticeIsOneWindowAndItsButtonEndsForTheUpdater) {
  Announce(installed_);
  TfmMain& form = Start();
  const UpdateNoticeModel& notice = form.form().fmUpdateNotice;
  form.tmr_CheckAutoUpdateTimer();
  EXPECT_FALSE(notice.exists);

  Announce(installed_ + 1);
  form.tmr_CheckAutoUpdateTimer();
  const std::string label = "현재 버전 : " + std::to_string(installed_) +
                            "  →  최신 버전 : " + std::to_string(installed_ + 1);
  ASSERT_TRUE(notice.exists);
  EXPECT_EQ(notice.lblVersion.text, label);
  EXPECT_TRUE(PaneHas(label));
  Announce(installed_ + 2);
  form.tmr_CheckAutoUpdateTimer();
  EXPECT_EQ(notice.lblVersion.text, label);  // the open notice keeps its text

  // Logged in on KT, the send worker running: the button logs out and stops
  // the worker before the window closes.
  ASSERT_NE(form.ctrlKTOpenAPI(), nullptr);
  LoginState& login = daemon_->login();
  login.IsCidLoggedIn = true;
  login.CidConnectState = 1;
  login.IsLoginBusy = true;
  UplinkTestPeer::SetState(daemon_->worker().status(), 1);
  form.btn_AutoUpdateClick();
  EXPECT_TRUE(PaneHas("[UpdateNotice] \"업데이트\" 버튼 클릭"));
  int logouts = 0;
  for (const auto& c : SimLine::Instance().Calls()) logouts += c.op == "Logout";
  EXPECT_GE(logouts, 1);
  EXPECT_FALSE(login.IsLoginBusy);
  EXPECT_TRUE(daemon_->worker().status().StopRequested());
  UplinkTestPeer::SetState(daemon_->worker().status(), 0);
  EXPECT_TRUE(g_.RunUpdaterOnExit);
  EXPECT_TRUE(loop_->IsQuitting());
  EXPECT_FALSE(notice.exists);
  EXPECT_TRUE(started_.empty());  // only once the message loop has ended
  RunUpdaterIfRequested(g_, daemon_->env(), form.ExePath());
  EXPECT_EQ(started_, std::vector<std::string>{UpdaterStart()});
}

TEST_F(UpdateRoadTest, TestButtonShowsTheStoredNumbersWhateverTheAnswer) {
  TfmMain& form = Start();
  server_->SetMode(StandInUpdateServer::Mode::kNotFound);
  form.btn_GetMemberCertClick();
  EXPECT_TRUE(form.tmr_Test_2().enabled());
  form.tmr_Test_2Timer();
  EXPECT_FALSE(form.tmr_Test_2().enabled());
  EXPECT_EQ(form.form().fmUpdateNotice.lblVersion.text,
            "현재 버전 : " + std::to_string(installed_) + "  →  최신 버전 : -1");
}

}  // namespace
}  // namespace zucid
