// Start-up and shut-down of the main window: carrier and server choice, the
// one-shot start-up sequence, the bounded close waits and the log around them.
#include "daemon/app/daemon.h"
#include "tests/unit/uplink_test_peer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "build_config.h"
#include "daemon/core/base64.h"
#include "daemon/core/config.h"
#include "platform/screen.h"
#include "platform/shell.h"
#include "tests/unit/test_support.h"
#include "tools/web_server/stand_in_web_server.h"

namespace zucid {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zucid::testing::FolderWithSeparator;
using zucid::testing::MakeTempFolder;
using zucid::testing::ReadAll;
using zucid::testing::WriteAll;

// A fixed clock handed to every daemon through env.now, so dated output can be checked exactly:
// the log file Log_20261209.log and the test call's RecTime "2026-12-09 14:00:00".
const LocalDateTime kNow{2026, 12, 9, 14, 0, 0};

// Builds a Daemon over a fresh temporary folder and records what tests inspect: message boxes in
// boxes_, the number of sleeps in sleeps_, and the lines of the form's message pane through
// PaneHas.
class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempFolder("form"); }
  // The daemon goes first, then the loop it was built with, then the folder. The error_code
  // overload of remove_all reports a failure instead of throwing during teardown.
  void TearDown() override {
    daemon_.reset();
    loop_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Config.ini sits in the exe folder, which Make points at dir_.
  void WriteConfig(const std::string& text) { WriteAll(dir_ / "Config.ini", text); }
  // A new Config is built on each call, so every check goes through the file on disk rather than
  // through an object the form holds.
  Config config() { return Config(zucid::testing::Utf8(dir_ / "Config.ini")); }

  // loop_ is replaced before daemon_, so a test that calls Make twice resets daemon_ first; that
  // keeps the old daemon from outliving the loop it was given.
  TfmMain& Make() {
    loop_ = MainLoop::Create();
    Daemon::Env env;
    env.exe_folder = FolderWithSeparator(dir_);
    env.now = [] { return kNow; };
    // Stands in for the dialog, so no test blocks on a box.
    env.message_box = [this](const std::string& text, const std::string& caption) {
      boxes_.push_back(caption + "|" + text);
    };
    // Returns at once. It only counts each call and hands the count to on_sleep_, which is how the
    // close tests count the passes of a bounded wait and change the awaited state at a chosen
    // pass.
    env.sleep = [this](int ms) {
      ++sleeps_;
      if (on_sleep_) on_sleep_(sleeps_);
    };
    daemon_ = std::make_unique<Daemon>(*loop_, g_, env);
    form_ = &daemon_->main_form();
    return *form_;
  }

  // True when any pane line contains needle as a substring.
  bool PaneHas(const std::string& needle) {
    for (const auto& line : form_->mm_Msg().lines()) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  fs::path dir_;
  GlobalVars g_;
  std::unique_ptr<MainLoop> loop_;
  std::unique_ptr<Daemon> daemon_;
  // Points into daemon_, so it is only valid until daemon_ is reset or rebuilt.
  TfmMain* form_ = nullptr;
  LoginState& login() { return daemon_->login(); }
  int sleeps_ = 0;
  // Called with the running sleep count after each sleep; left empty, it does nothing.
  std::function<void(int)> on_sleep_;
  std::vector<std::string> boxes_;  // "caption|text" of every message box shown
};

// A missing file gives KT. The value is trimmed and upper-cased, so " lg " gives LG, and section
// and key names match in any case. An unknown or empty value falls back to KT and logs a
// correction line. In every case the file stays exactly as stored, and no file is created.
TEST_F(MainFormTest, CarrierComesFromApiGubunWithoutRewritingTheFile) {
  struct Case {
    const char* stored;  // nullptr: no Config.ini at all
    const char* carrier;
    bool corrected;
  };
  const Case cases[] = {
      {nullptr, "KT", false},
      {"[SYSTEM]\r\nAPI_GUBUN= lg \r\n", "LG", false},
      {"[system]\r\napi_gubun=Kt\r\n", "KT", false},
      {"[SYSTEM]\r\nAPI_GUBUN=SK\r\n", "KT", true},
      {"[SYSTEM]\r\nAPI_GUBUN=\r\n", "KT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(no file)");
    // Each case starts with no file, and writes one only when stored is set.
    fs::remove(dir_ / "Config.ini");
    if (c.stored) WriteConfig(c.stored);
    // ServerMode 1 gives the production prefix in the title checked below.
    g_.ServerMode = 1;
    TfmMain& form = Make();
    form.FormCreate();
    EXPECT_EQ(g_.ApiGubun, c.carrier);
    EXPECT_EQ(form.form().lblTitle.text, std::string("[ 상용서버 ] ZU ") + c.carrier + " CID");
    EXPECT_EQ(PaneHas("보정 : Config.ini API_GUBUN 누락으로 기본 값 KT 로 변경"), c.corrected);
    if (c.stored) {
      EXPECT_EQ(ReadAll(dir_ / "Config.ini"), c.stored);
    } else {
      EXPECT_FALSE(fs::exists(dir_ / "Config.ini"));
    }
    // Drops this case's daemon before the next Make replaces the loop.
    daemon_.reset();
  }
}

// ServerMode 1 chooses the production URL and key and hides the test buttons; ServerMode 0 chooses
// the development URL and key, colours the title and shows btn_Test_1. The tray hint copies the
// title.
TEST_F(MainFormTest, ServerModeChoosesUrlKeyTitleAndTestButtons) {
  g_.ServerMode = 1;
  TfmMain& prod = Make();
  prod.FormCreate();
  // Compared after NormalizeBaseUrl, so the form holds the URL ending in exactly one slash.
  EXPECT_EQ(prod.SERVER_URL(), NormalizeBaseUrl(build::kProdServerUrl));
  EXPECT_EQ(g_.KtAuthKey, build::kKtProdKey);
  EXPECT_FALSE(prod.form().btnSendWeb.visible);
  EXPECT_FALSE(prod.form().btn_Test_1.visible);
  EXPECT_FALSE(prod.form().btn_GetMemberCert.visible);
  EXPECT_EQ(prod.form().tray_hint, prod.form().lblTitle.text);
  EXPECT_TRUE(PaneHas("[ 상용서버 ] ZU KT CID"));
  daemon_.reset();

  g_.ServerMode = 0;
  TfmMain& dev = Make();
  dev.FormCreate();
  EXPECT_EQ(dev.SERVER_URL(), NormalizeBaseUrl(build::kDevServerUrl));
  EXPECT_EQ(g_.KtAuthKey, build::kKtDevKey);
  EXPECT_EQ(dev.form().lblTitle.text, "[ 개발서버 ] ZU KT CID");
  EXPECT_EQ(dev.form().lblTitle.color, 0xFFFF00u);
  EXPECT_TRUE(dev.form().btn_Test_1.visible);
}

// SpecialMode 9999 overrides the stored settings: the carrier stays KT although the file says LG,
// ServerMode drops to 0, the development key is used, the server URL is empty, the title gains a
// prefix, and AUTOLOGIN=1 is written back as false.
TEST_F(MainFormTest, KeyIssuanceBuildUsesDevelopmentKeyAndDropsAutoLogin) {
  WriteConfig("[SYSTEM]\r\nAPI_GUBUN=LG\r\n[LOGIN]\r\nAUTOLOGIN=1\r\n");
  g_.SpecialMode = 9999;
  g_.ServerMode = 1;
  TfmMain& form = Make();
  form.FormCreate();
  EXPECT_EQ(g_.ApiGubun, "KT");  // the file is not consulted
  EXPECT_EQ(g_.ServerMode, 0);
  EXPECT_EQ(g_.KtAuthKey, build::kKtDevKey);
  EXPECT_EQ(form.SERVER_URL(), "");
  EXPECT_EQ(form.form().lblTitle.text, "[상용키발급용] [ 개발서버 ] ZU KT CID");
  // The default is true, so false means the key was found in the file holding false.
  EXPECT_FALSE(config().ReadBool("LOGIN", "AUTOLOGIN", true));
  EXPECT_TRUE(PaneHas("[상용키발급용] \"자동로그인\" 기능 강제 False 적용"));
}

// Surrounding spaces are trimmed, any run of trailing slashes becomes one, a missing slash is
// added, and blank input stays empty.
TEST(NormalizeBaseUrlTest, EndsInExactlyOneSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"   ", ""},
      {"https://h/api/cid", "https://h/api/cid/"},
      {" https://h/api/cid/// ", "https://h/api/cid/"},
      {"https://h/api/cid/", "https://h/api/cid/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeBaseUrl(in), out) << in;
}

// For a primary monitor at left 0 and 1920 wide, the 450-wide window gets left (1920 - 450) / 2 =
// 735; top is centred the same way using the form's own height.
TEST_F(MainFormTest, WindowIsNarrowedAndCentredOnThePrimaryMonitor) {
  TfmMain& form = Make();
  form.FormCreate();
  Rect m = PrimaryMonitor().bounds;
  EXPECT_EQ(form.form().width, 450);
  EXPECT_EQ(form.form().left, m.left + (m.width - 450) / 2);
  EXPECT_EQ(form.form().top, m.top + (m.height - form.form().height) / 2);
}

// FormShow enables tmr_Start, and pumping the loop runs the sequence once. PW and KEY are stored
// in Base64 and come back decoded into the fields. AutoOnScheduler=0 gives the OFF caption with
// tag 1. AUTOUPDATE CNT is logged and then reset to 0, and the two leftover folders are removed.
// Afterwards the check timer runs and the start timer is off.
TEST_F(MainFormTest, StartupSequenceRestoresTheSavedSettingsOnce) {
  WriteConfig(
      "[AUTOUPDATE]\r\nCNT=3\r\n"
      "[LOGIN]\r\nID=shop01\r\nPW=" +
      Base64Encode("비밀번호pw") + "\r\nKEY=" + Base64Encode("token-1") +
      "\r\nAUTOLOGIN=1\r\nPW90DAY=0\r\n"
      "[SYSTEM]\r\nPRINTCOMPORT=COM5\r\nPRINTCOMRATE=19200\r\nAutoOnScheduler=0\r\n");
  // The subfolder shows that a folder is removed with its contents.
  fs::create_directories(dir_ / "ZuCIDDaemon" / "sub");
  fs::create_directories(dir_ / "DuZODAruvU");
  TfmMain& form = Make();
  form.FormCreate();
  form.FormShow();
  ASSERT_TRUE(form.tmr_Start().enabled());
  // Pumps for up to 10 s until FirstShow reports that the sequence ran.
  ASSERT_TRUE(loop_->RunUntil([&] { return form.FirstShow(); }, 10s));

  const FormModel& m = form.form();
  EXPECT_FALSE(form.tmr_Start().enabled());
  EXPECT_TRUE(PaneHas("Auto Update Loop Cnt : 3"));
  EXPECT_EQ(config().ReadInteger("AUTOUPDATE", "CNT", -1), 0);
  EXPECT_EQ(m.ed_ID.text, "shop01");
  EXPECT_EQ(m.ed_PW.text, "비밀번호pw");
  EXPECT_EQ(m.ed_SvSendTokenKey.text, "token-1");
  EXPECT_TRUE(m.ck_AutoLogin.checked);
  EXPECT_FALSE(m.ck_pw90day.checked);
  EXPECT_EQ(m.ed_PrintComPort.text, "COM5");
  EXPECT_EQ(m.ed_PrintComRate.text, "19200");
  EXPECT_EQ(m.btn_Scheduler_On_Off.text, "자동실행 상태 OFF");
  EXPECT_EQ(m.btn_Scheduler_On_Off.tag, 1);
  EXPECT_EQ(m.lbl_EventConnect.text, "[CID] 상태 : 연결 대기");
  EXPECT_TRUE(m.tray_active);
  EXPECT_TRUE(m.ed_SetFocus.visible);
  EXPECT_TRUE(form.tmr_CheckAutoUpdate().enabled());
  EXPECT_EQ(form.tmr_CheckAutoUpdate().interval(), 3600000u);
  EXPECT_FALSE(fs::exists(dir_ / "ZuCIDDaemon"));
  EXPECT_FALSE(fs::exists(dir_ / "DuZODAruvU"));

  // Showing the window again never reruns the sequence.
  config().WriteInteger("AUTOUPDATE", "CNT", 5);
  form.FormShow();
  // The result is ignored: the pump only gives the start timer a chance to fire.
  loop_->RunUntil([&] { return !form.tmr_Start().enabled(); }, 10s);
  EXPECT_EQ(config().ReadInteger("AUTOUPDATE", "CNT", -1), 5);
}

// Calling tmr_StartTimer directly runs the sequence without the loop. With no Config.ini, the
// defaults are COM3 at 9600, the scheduler ON with tag 0 and a trailing space in its caption,
// auto-login off, and pw90day and view ticked.
TEST_F(MainFormTest, DefaultsWithoutConfigFile) {
  TfmMain& form = Make();
  form.FormCreate();
  form.tmr_StartTimer();
  const FormModel& m = form.form();
  EXPECT_TRUE(form.FirstShow());
  EXPECT_EQ(m.btn_Scheduler_On_Off.text, "자동실행 상태 ON ");
  EXPECT_EQ(m.ed_PrintComPort.text, "COM3");
  EXPECT_EQ(m.ed_PrintComRate.text, "9600");
  EXPECT_FALSE(m.ck_AutoLogin.checked);
  EXPECT_TRUE(m.ck_pw90day.checked);
  EXPECT_TRUE(m.ck_View.checked);
}

// The button turns the logon task off and on again; its caption and tag
// follow each click, whatever the scheduler answered.
TEST_F(MainFormTest, SchedulerButtonTogglesTheLogonTask) {
  TfmMain& form = Make();
  form.FormCreate();
  form.tmr_StartTimer();
  const FormModel& m = form.form();
  // Tag 0 is the ON state left by the defaults.
  ASSERT_EQ(m.btn_Scheduler_On_Off.tag, 0);
  struct Step {
    int tag;
    const char* caption;
  } steps[] = {{1, "자동실행 상태 OFF"}, {0, "자동실행 상태 ON "}};
  // The first click turns the task off, giving tag 1 and OFF; the second turns it on again, giving
  // tag 0 and ON.
  for (const auto& step : steps) {
    form.btn_Scheduler_On_OffClick();
    EXPECT_EQ(m.btn_Scheduler_On_Off.tag, step.tag);
    EXPECT_EQ(m.btn_Scheduler_On_Off.text, step.caption);
  }
#ifndef _WIN32
  // The host's scheduler is the session's autostart folder: removed, then
  // made again.
  EXPECT_TRUE(PaneHas("윈도우 부팅 시 자동실행 해제."));
  // The last click left it ON, which is saved as 1; as the start-up test shows, 0 in the file
  // gives OFF.
  EXPECT_EQ(config().ReadInteger("SYSTEM", "AutoOnScheduler", -1), 1);
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config_home, nullptr) << "the test's session folder is set by ctest";
  EXPECT_TRUE(fs::exists(fs::path(config_home) / "autostart" / "ZuCIDDaemon.desktop"));
#endif
}

// With carrier LG, a saved ID ending in the KT account suffix, in either case, is cleared along
// with the password, auto-login is unticked and AUTOLOGIN is written as false.
TEST_F(MainFormTest, LgStartNeverOffersAKtAccount) {
  std::string upper_suffix = build::kKtIdSuffix;
  // Goes through unsigned char, since std::toupper on a negative char is undefined.
  for (char& ch : upper_suffix) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A domain name is the same in capitals.
  for (const std::string& suffix : {std::string(build::kKtIdSuffix), upper_suffix}) {
    SCOPED_TRACE(suffix);
    WriteConfig("[SYSTEM]\r\nAPI_GUBUN=LG\r\n[LOGIN]\r\nID=shop" + suffix + "\r\nPW=" +
                Base64Encode("pw") + "\r\nAUTOLOGIN=1\r\n");
    TfmMain& form = Make();
    form.FormCreate();
    form.tmr_StartTimer();
    EXPECT_EQ(form.form().ed_ID.text, "");
    EXPECT_EQ(form.form().ed_PW.text, "");
    EXPECT_FALSE(form.form().ck_AutoLogin.checked);
    EXPECT_FALSE(config().ReadBool("LOGIN", "AUTOLOGIN", true));
    daemon_.reset();
  }
}

// Only "0" hides the window; any other value, even "2" or "yes", shows it and ticks ck_View.
TEST_F(MainFormTest, MainViewDecidesWhetherTheWindowStartsInView) {
  struct Case {
    const char* stored;
    bool shown;
  };
  const Case cases[] = {{"0", false}, {"2", true}, {"yes", true}, {"1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    WriteConfig(std::string("[SYSTEM]\r\nMAINVIEW=") + c.stored + "\r\n");
    TfmMain& form = Make();
    form.FormCreate();
    form.tmr_StartTimer();
    MonitorInfo first = FirstMonitor();
    // Hiding moves the window below the first monitor (three monitor heights down, as the tray
    // test shows), so a top outside 0 to height counts as hidden.
    const bool in_view = form.form().top >= 0 && form.form().top < first.bounds.height;
    EXPECT_EQ(form.form().ck_View.checked, c.shown);
    EXPECT_EQ(in_view, c.shown) << "top " << form.form().top;
    daemon_.reset();
  }
}

// Each wait is a loop of sleeps whose pass count is recorded. Normally the logout wait allows 50
// passes and the worker wait 30; when the session ends, each allows 15. A wait with nothing to
// wait for counts 0. Since the sleeps here change nothing, each wait that starts runs to its
// limit.
TEST_F(MainFormTest, CloseWaitsAreBoundedAndShorterWhenWindowsEnds) {
  struct Case {
    bool session_ending;
    bool logged_in;
    bool worker_running;
    int logout_passes;
    int worker_passes;
  };
  const Case cases[] = {
      {false, true, false, 50, 0},
      {false, false, true, 0, 30},
      {true, true, true, 15, 15},
      {false, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.session_ending << c.logged_in << c.worker_running);
    TfmMain& form = Make();
    form.FormCreate();
    // A global shared with the next case, so it is reset at the end of the loop body.
    g_.IsSessionEnding = c.session_ending;
    login().IsCidLoggedIn = c.logged_in;
    login().CidConnectState = 1;
    login().IsLoginBusy = true;
    {
      ServerSendStatus& status = daemon_->worker().status();
      // The peer sets the status directly, so no worker thread is running.
      UplinkTestPeer::SetState(status, c.worker_running ? 1 : 0);
      UplinkTestPeer::SetStopRequested(status, false);
    }
    EXPECT_TRUE(form.FormCloseQuery());
    EXPECT_EQ(form.last_logout_wait_passes(), c.logout_passes);
    EXPECT_EQ(form.last_worker_wait_passes(), c.worker_passes);
    {
      ServerSendStatus& status = daemon_->worker().status();
      // A stop is requested only when the worker was marked running.
      EXPECT_EQ(status.StopRequested(), c.worker_running);
      // no worker ran; nothing to wait for at destruction
      UplinkTestPeer::SetState(status, 0);
    }
    if (c.logged_in) {
      // Closing while logged in clears the busy flag that was set before.
      EXPECT_FALSE(login().IsLoginBusy);
    }
    daemon_.reset();
    // Restored so the next case starts from a normal close.
    g_.IsSessionEnding = false;
  }
}

// The logout wait ends at the pass where the login flag turns false. The logout is posted at sleep
// 3 and runs when that pass pumps the loop, so the count is 3 instead of 50; this shows that the
// wait processes posted work between its sleeps.
TEST_F(MainFormTest, CloseWaitEndsWhenWorkPostedDuringItLogsOut) {
  TfmMain& form = Make();
  form.FormCreate();
  login().IsCidLoggedIn = true;
  login().CidConnectState = 1;
  // The carrier's logout answer arrives as posted work while the wait pumps.
  on_sleep_ = [this](int n) {
    if (n == 3) loop_->Post([this] { login().IsCidLoggedIn = false; });
  };
  form.FormCloseQuery();
  EXPECT_EQ(form.last_logout_wait_passes(), 3);

  // The worker that stops after two passes ends the second wait as early.
  sleeps_ = 0;
  UplinkTestPeer::SetState(daemon_->worker().status(), 1);
  on_sleep_ = [this](int n) {
    if (n == 2) UplinkTestPeer::SetState(daemon_->worker().status(), 0);
  };
  form.FormCloseQuery();
  EXPECT_EQ(form.last_worker_wait_passes(), 2);
}

// The log file is named from kNow's date and lives under log/. The start marker, the title, the
// line added with AddMemo and the end marker must appear in that order, with a ruler line after
// the start and another after the end.
TEST_F(MainFormTest, LogFileHoldsTheStartAndTheClosingLines) {
  TfmMain& form = Make();
  form.FormCreate();
  form.AddMemo("a line just before closing");
  form.FormCloseQuery();
  form.FormClose();
  form.FormDestroy();
  std::string file = ReadAll(dir_ / "log" / "Log_20261209.log");
  const std::string ruler = TfmMain::kRuler;
  auto start = file.find("[프로그램 시작]");
  auto title = file.find("[ 상용서버 ] ZU KT CID");
  auto last = file.find("a line just before closing");
  auto end = file.find("[프로그램 종료]");
  ASSERT_NE(start, std::string::npos);
  EXPECT_NE(file.find(ruler + "\r\n"), std::string::npos);
  EXPECT_LT(start, title);
  EXPECT_LT(title, last);
  ASSERT_NE(end, std::string::npos);
  EXPECT_LT(last, end);
  // Searching from the end marker finds a ruler after it.
  EXPECT_NE(file.find(ruler + "\r\n", end), std::string::npos);
}

// The end-session query is allowed and sets IsSessionEnding. Its notice goes to the log file only:
// the pane's line count is unchanged.
TEST_F(MainFormTest, SessionEndQueryIsAllowedAndOnlyTheFileLogs) {
  TfmMain& form = Make();
  form.FormCreate();
  std::size_t before = form.mm_Msg().lines().size();
  EXPECT_TRUE(form.OnQueryEndSession());
  EXPECT_TRUE(g_.IsSessionEnding);
  EXPECT_EQ(form.mm_Msg().lines().size(), before);
  form.FormDestroy();
  EXPECT_NE(ReadAll(dir_ / "log" / "Log_20261209.log").find("윈도우 종료 및 로그아웃 이벤트 감지"),
            std::string::npos);
}

// Close is posted so that it runs inside Run. Run returns 0, the tray icon is removed and the
// closing marker is logged.
TEST_F(MainFormTest, HostCloseRunsTheClosingStepsAndEndsTheLoop) {
  TfmMain& form = Make();
  form.FormCreate();
  form.FormShow();
  loop_->Post([&] { form.Close(); });
  EXPECT_EQ(loop_->Run(), 0);
  EXPECT_FALSE(form.form().tray_active);
  EXPECT_NE(ReadAll(dir_ / "log" / "Log_20261209.log").find("[프로그램 종료]"), std::string::npos);
}

// The first double-click moves the window down by three monitor heights and leaves left unchanged;
// the second puts it back exactly.
TEST_F(MainFormTest, TrayDoubleClickHidesAndBringsBackToTheSamePlace) {
  TfmMain& form = Make();
  form.FormCreate();
  form.tmr_StartTimer();
  const int h = FirstMonitor().bounds.height;
  const int left = form.form().left, top = form.form().top;
  // The start must be on screen for the shift to be measured from it.
  ASSERT_GE(top, 0);
  form.trayMainDblClick();
  EXPECT_EQ(form.form().top, top + 3 * h);
  EXPECT_EQ(form.form().left, left);
  form.trayMainDblClick();
  EXPECT_EQ(form.form().top, top);
  EXPECT_EQ(form.form().left, left);
}

// pm_MainClick brings the window back from its hidden offset. It keeps the saved place only when
// that lies well inside the first monitor, within 99 of the work area's edges; otherwise it
// centres a 450 by 650 window, so on 1920 by 1080 it gets left 960 - 225 = 735 and top 540 - 325 =
// 215.
TEST_F(MainFormTest, ShowCentresAWindowThatIsNoLongerWellOnTheFirstMonitor) {
  TfmMain& form = Make();
  form.FormCreate();
  const MonitorInfo first = FirstMonitor();
  const int h = first.bounds.height, w = first.bounds.width;
  const int centred_left = w / 2 - 450 / 2, centred_top = h / 2 - 650 / 2;
  struct Case {
    int left, top;
    bool stays;
  };
  const Case cases[] = {
      {100, 50, true},                            // well inside
      {-20, 50, false},                           // dragged off the left edge
      {100, -5, false},                           // above the top
      {100, first.work_area.height - 99, false},  // too low to reach
      {first.work_area.width - 99, 50, false},    // too far right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.left << "," << c.top);
    form.form().left = c.left;
    // Every case starts hidden, as after a tray double-click.
    form.form().top = c.top + 3 * h;  // hidden below
    form.pm_MainClick();
    EXPECT_EQ(form.form().left, c.stays ? c.left : centred_left);
    EXPECT_EQ(form.form().top, c.stays ? c.top : centred_top);
  }
}

// Each of the four busy flags on its own makes exit show one notice box and leave the loop
// running; with none set, exit quits the loop without a box.
TEST_F(MainFormTest, ExitIsRefusedWhileImportantWorkRuns) {
  const std::string busy =
      "알림|중요 프로세스가 진행 중에 있습니다.\r\n잠시 후에 다시 시도해 주세요.";
  for (int flag = 0; flag < 4; ++flag) {
    SCOPED_TRACE(flag);
    TfmMain& form = Make();
    form.FormCreate();
    login().Fbtn_Login_ProcLock = flag == 0;
    login().IsLoginBusy = flag == 1;
    // The peer reaches the sending flags of the worker and of the call history.
    UplinkTestPeer::SendingQueue(daemon_->worker()) = flag == 2;
    UplinkTestPeer::SendingCallList(daemon_->call_history()) = flag == 3;
    boxes_.clear();
    form.pm_ExitClick();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], busy);
    EXPECT_FALSE(loop_->IsQuitting());
    daemon_.reset();
  }
  TfmMain& form = Make();
  form.FormCreate();
  boxes_.clear();
  form.pm_ExitClick();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(loop_->IsQuitting());
}

// Each label toggles its box, and only the view box is written, as MAINVIEW "1" or "0".
TEST_F(MainFormTest, LabelsToggleTheirBoxesAndTheViewBoxIsSaved) {
  TfmMain& form = Make();
  form.FormCreate();
  form.tmr_StartTimer();
  FormModel& m = form.form();
  const bool view = m.ck_View.checked, scroll = m.ck_AutoScroll.checked,
             pw90 = m.ck_pw90day.checked, autologin = m.ck_AutoLogin.checked;

  form.lbl_ViewClick();
  EXPECT_EQ(m.ck_View.checked, !view);
  // With view ticked at first, the first click writes "0" and the second writes "1".
  EXPECT_EQ(config().ReadString("SYSTEM", "MAINVIEW", "?"), view ? "0" : "1");
  form.lbl_ViewClick();
  EXPECT_EQ(config().ReadString("SYSTEM", "MAINVIEW", "?"), view ? "1" : "0");

  form.lbl_AutoScrollClick();
  form.lbl__pw90dayClick();
  form.lbl_AutoLoginClick();
  EXPECT_EQ(m.ck_AutoScroll.checked, !scroll);
  EXPECT_EQ(m.ck_pw90day.checked, !pw90);
  EXPECT_EQ(m.ck_AutoLogin.checked, !autologin);
}

TEST_F(MainFormTest, ViewBoxThatCannotBeSavedIsLogged) {
  TfmMain& form = Make();
  form.FormCreate();
  // With a folder in the file's place the write fails, while the click has still flipped the
  // ticked box to unticked.
  fs::create_directory(dir_ / "Config.ini");  // a folder where the file should be
  form.lbl_ViewClick();
  EXPECT_FALSE(form.form().ck_View.checked);  // the new state holds for this run
  EXPECT_TRUE(PaneHas("[except] ck_ViewClick : "));
}

// btn_Test_1 arms a timer with interval 3000 whose one tick shows a single box and then disables
// the timer. btn_TEST_235323 sets a fixed token, saves it in Base64 under LOGIN KEY, and sets the
// CID sequence.
TEST_F(MainFormTest, TestButtons) {
  TfmMain& form = Make();
  form.FormCreate();

  form.btn_Test_1Click();
  ASSERT_TRUE(form.tmr_Test_1().enabled());
  EXPECT_EQ(form.tmr_Test_1().interval(), 3000u);
  ASSERT_TRUE(loop_->RunUntil([&] { return !boxes_.empty(); }, 10s));
  EXPECT_EQ(boxes_, std::vector<std::string>{"[CID] 알림|테스트"});
  EXPECT_FALSE(form.tmr_Test_1().enabled());

  form.btn_TEST_235323Click();
  EXPECT_EQ(form.form().ed_SvSendTokenKey.text, "9D2E0F68-A17C-4B93-8E56-C0D4F2A91E37");
  EXPECT_EQ(config().ReadString("LOGIN", "KEY", ""),
            Base64Encode("9D2E0F68-A17C-4B93-8E56-C0D4F2A91E37"));
  EXPECT_EQ(daemon_->cid_seq().Get(), "731950482066318904");
}

// The change handlers save the port trimmed and upper-cased, and the rate trimmed. COM99 is
// expected not to open here, so the failure line naming it shows which port the test print used.
TEST_F(MainFormTest, PrinterFieldsAreSavedAsTypedAndTheTestPrintUsesThem) {
  TfmMain& form = Make();
  form.FormCreate();
  form.form().ed_PrintComPort.text = " com99 ";
  form.ed_PrintComPortChange();
  form.form().ed_PrintComRate.text = " 19200 ";
  form.ed_PrintComRateChange();
  EXPECT_EQ(config().ReadString("SYSTEM", "PRINTCOMPORT", ""), "COM99");
  EXPECT_EQ(config().ReadString("SYSTEM", "PRINTCOMRATE", ""), "19200");

  // The test page goes to the port the field names, trimmed and in capitals.
  form.btn_Test_PrintClick();
  EXPECT_TRUE(PaneHas("[Print 에러] COM99 오픈 실패 ➔ 장치 미연결 또는 드라이버 미인식"));

  // Nothing printed yet and an empty sample memo: nothing to print.
  form.form().mm_Print.text.clear();
  form.btn_Test_PrintClick();
  EXPECT_TRUE(PaneHas("[Print] 출력할 문자열(Str) 데이터가 비어있어 스킵합니다."));
}

// Make alone fills mm_Print, before FormCreate runs: 25 newlines, and the text starts with CRLF.
TEST_F(MainFormTest, SampleReceiptFillsThePrintMemo) {
  TfmMain& form = Make();
  const std::string& text = form.form().mm_Print.text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
  // rfind with position 0 can only match at the start, so this is a starts-with check.
  EXPECT_EQ(text.rfind("\r\n", 0), 0u);  // the first line is empty
}

// Add returns false while there is room and true when it had to drop the oldest record to make
// room, so after one overflow the front record is "1".
TEST(CallQueueTest, HoldsAtMost50001RecordsDroppingTheOldest) {
  CallQueue q;
  for (int i = 0; i < 50001; ++i) EXPECT_FALSE(q.Add({"", std::to_string(i), "", "", "", ""}));
  EXPECT_EQ(q.Size(), 50001u);
  EXPECT_TRUE(q.Add({"", "new", "", "", "", ""}));
  EXPECT_EQ(q.Size(), 50001u);
  EXPECT_EQ(q.TakeBatch(1)[0].EventCID, "1");  // "0" was dropped
}

// TakeBatch takes from the front and PutBack appends at the back in the taken order: a and b are
// taken, c stays, d arrives, and a and b return behind it, giving cdab.
TEST(CallQueueTest, FailedBatchGoesBackBehindNewArrivalsInItsOwnOrder) {
  CallQueue q;
  for (const char* c : {"a", "b", "c"}) q.Add({"", c, "", "", "", ""});
  auto batch = q.TakeBatch(2);
  q.Add({"", "d", "", "", "", ""});
  q.PutBack(std::move(batch));
  std::string order;
  for (const auto& r : q.TakeBatch(10)) order += r.EventCID;
  EXPECT_EQ(order, "cdab");
}

// Nothing is queued until logged in. The queued call stamps kNow and gets "010" followed by eight
// digits in 10000000 to 99999998, with every other field empty, and the pane names the number.
TEST_F(MainFormTest, TestCallButtonQueuesOnlyWhenLoggedIn) {
  TfmMain& form = Make();
  form.FormCreate();
  form.btnSendWebClick();
  EXPECT_EQ(form.Queue()->Size(), 0u);
  login().IsCidLoggedIn = true;
  form.btnSendWebClick();
  auto batch = form.Queue()->TakeBatch(10);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].RecTime, "2026-12-09 14:00:00");
  ASSERT_EQ(batch[0].EventCID.size(), 11u);
  EXPECT_EQ(batch[0].EventCID.substr(0, 3), "010");
  const long digits = std::stol(batch[0].EventCID.substr(3));
  EXPECT_GE(digits, 10000000);
  EXPECT_LE(digits, 99999998);
  EXPECT_EQ(batch[0].sCallee + batch[0].sResult + batch[0].sDBID + batch[0].sEventData, "");
  EXPECT_TRUE(PaneHas("[CID] AddCallToQueue : " + batch[0].EventCID));
}

// A positive ErrCnt means the worker is holding back. Each added call then sends one request to
// the server: an answer sets ErrCnt to 0, while a dead server leaves it as it was. Calls are
// queued either way, so all four stay in the queue.
TEST_F(MainFormTest, EachNewCallProbesAHeldBackServer) {
  auto server = std::make_unique<tools::StandInWebServer>();
  auto probes = [&] { return server->Requests().size(); };
  Daemon::Env env;
  env.exe_folder = FolderWithSeparator(dir_);
  env.server_url_override = server->base_url();
  loop_ = MainLoop::Create();
  daemon_ = std::make_unique<Daemon>(*loop_, g_, env);
  form_ = &daemon_->main_form();
  form_->FormCreate();
  auto err = [&] { return daemon_->worker().status().ErrCnt(); };
  auto set_err = [&](std::int64_t v) {
    UplinkTestPeer::SetErrCnt(daemon_->worker().status(), v);
  };

  form_->AddCallToQueue("t", "01011112222", "", "", "", "");
  EXPECT_EQ(probes(), 0u);  // not holding back: no probe

  set_err(2);
  form_->AddCallToQueue("t", "01011112223", "", "", "", "");
  EXPECT_EQ(probes(), 1u);
  EXPECT_EQ(err(), 0);  // the server answered: sending may go on

  // The server is down: one probe per call, and the worker keeps holding back.
  server.reset();
  set_err(2);
  form_->AddCallToQueue("t", "01011112224", "", "", "", "");
  form_->AddCallToQueue("t", "01011112225", "", "", "", "");
  EXPECT_EQ(err(), 2);
  EXPECT_EQ(form_->Queue()->Size(), 4u);
}

}  // namespace
}  // namespace zucid

#ifndef _WIN32
namespace zucid {
namespace {

// The fake updater is a shell script with the updater's file name; it writes its argument count
// and first two arguments. It runs only when RunUpdaterOnExit is set, and it gets the process id
// and the path, which stays one argument despite its space.
TEST(RunUpdaterTest, StartsTheUpdaterWithPidAndQuotedPathOnlyWhenAsked) {
  namespace fs = std::filesystem;
  fs::path dir = zucid::testing::MakeTempFolder("updater");
  fs::path out = dir / "args.txt";
  zucid::testing::WriteAll(dir / "ZuCID_Update.exe",
                           "#!/bin/sh\nprintf '%s|%s|%s' \"$#\" \"$1\" \"$2\" > '" + out.string() + "'\n");
  // owner_all includes execute, so the script can be started.
  fs::permissions(dir / "ZuCID_Update.exe", fs::perms::owner_all);
  GlobalVars g;
  DaemonEnv env;
  env.exe_folder = zucid::testing::FolderWithSeparator(dir);

  EXPECT_FALSE(RunUpdaterIfRequested(g, env, "/opt/zu dir/ZuCIDDaemon"));
  g.RunUpdaterOnExit = true;
  EXPECT_TRUE(RunUpdaterIfRequested(g, env, "/opt/zu dir/ZuCIDDaemon"));
  // The parameter text splits as Windows splits it: the id, then the path.
  const std::string want = "2|" + std::to_string(CurrentProcessId()) + "|/opt/zu dir/ZuCIDDaemon";
  // Polls for up to 200 × 25 ms = 5 s, since the updater runs on its own and may not have finished
  // writing.
  for (int i = 0; i < 200 && zucid::testing::ReadAll(out) != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(zucid::testing::ReadAll(out), want);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace zucid
#endif
