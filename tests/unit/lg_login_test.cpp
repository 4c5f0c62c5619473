// The LG U+ line on the simulated control: the login answer's "STATUS:1" rule,
// network errors, the logout wait, incoming calls reaching the web server, and
// LG U+'s account pages.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "build_config.h"
#include "daemon/carrier/sim/sim_carrier.h"
#include "daemon/core/base64.h"
#include "daemon/core/config.h"
#include "daemon/app/daemon.h"
#include "tests/unit/uplink_test_peer.h"
#include "platform/paths.h"
#include "tests/unit/test_support.h"
#include "tools/web_server/stand_in_web_server.h"

namespace zucid {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zucid::testing::FolderWithSeparator;

// Overwrites any existing value; Windows has no setenv, so _putenv_s is used there instead.
void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

class LgLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The carrier and port are chosen through the environment before Make builds a Daemon, so
    // every test here runs against the simulated line.
    SetEnv("ZUCID_CARRIER", "sim");
    SetEnv("ZUCID_SIM_PORT", "0");
    dir_ = zucid::testing::MakeTempFolder("lg");
#ifdef _WIN32
    // Any loadable library stands in for the control's file.
    fs::copy_file(fs::u8path(ExecutableFolder() + "sim_kt\\KTOpenAPI.dll"),
                  dir_ / "LGUBaseOpenApi.ocx");
#else
    zucid::testing::WriteAll(dir_ / "LGUBaseOpenApi.ocx", "");
#endif
    // SimLine is a single shared instance, so it is reset for each test; the 30 ms answer delay
    // makes the login reply arrive later, and tests must pump the loop to see it.
    SimLine::Instance().Reset();
    SimLine::Instance().SetLgAnswerDelay(30ms);
  }
  void TearDown() override {
    // On failure the message log is printed, since it holds the login and ring traces the
    // assertions look for.
    if (HasFailure() && form_) {
      for (const auto& l : form_->mm_Msg().lines()) std::printf("  | %s\n", l.c_str());
    }
    // The Daemon is built with a reference to *loop_, so it must go first; resetting loop_ before
    // it would leave the daemon pointing at a destroyed loop.
    daemon_.reset();
    loop_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  TfmMain& Make(const std::string& config, const std::string& server_url = "") {
    // Every config starts with the LG carrier section in CRLF lines; a test appends its own
    // sections, such as the LOGIN section with Base64 fields.
    zucid::testing::WriteAll(dir_ / "Config.ini", "[SYSTEM]\r\nAPI_GUBUN=LG\r\n" + config);
    loop_ = MainLoop::Create();
    Daemon::Env env;
    env.exe_folder = FolderWithSeparator(dir_);
    env.server_url_override = server_url;
    // Dialogs become recorded strings: a message box is stored as "caption|text", and every
    // question is answered yes.
    env.message_box = [this](const std::string& text, const std::string& caption) {
      boxes_.push_back(caption + "|" + text);
    };
    env.question = [this](const std::string& text, const std::string&) {
      questions_.push_back(text);
      return true;
    };
    env.open_url = [this](const std::string& url) { opened_.push_back(url); };
    // The requested length is ignored; each call counts one pass and sleeps 1 ms, so a test can
    // measure a wait by its pass count instead of real time.
    env.sleep = [this](int) {
      ++passes_;
      std::this_thread::sleep_for(1ms);
    };
    daemon_ = std::make_unique<Daemon>(*loop_, g_, env);
    form_ = &daemon_->main_form();
    // Only FormCreate runs here; FormShow, which starts auto-login, is left to the test that needs
    // it.
    form_->FormCreate();
    return *form_;
  }
  void LogIn(TfmMain& form) {
    form.form().ed_ID.text = "lgshop";
    form.form().ed_PW.text = "pw";
    form.btn_LoginClick();
    // A fatal assertion in a helper returns only from the helper, so a test calling LogIn keeps
    // running after a failed login.
    ASSERT_TRUE(Pump([&] { return login().IsCidLoggedIn.load(); }));
  }
  // Runs the main loop until done returns true or t elapses, returning whether done was reached.
  bool Pump(const std::function<bool()>& done, std::chrono::milliseconds t = 10s) {
    return loop_->RunUntil(done, t);
  }
  bool Logged(const std::string& needle) {
    for (const auto& l : form_->mm_Msg().lines()) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  int Count(const std::string& op) {
    int n = 0;
    // Adds the comparison's bool, so n counts the sim calls whose op matches exactly.
    for (const auto& c : SimLine::Instance().Calls()) n += c.op == op;
    return n;
  }

  fs::path dir_;
  GlobalVars g_;
  std::unique_ptr<MainLoop> loop_;
  std::unique_ptr<Daemon> daemon_;
  // Points into daemon_ and is left dangling once daemon_ is reset.
  TfmMain* form_ = nullptr;
  LoginState& login() { return daemon_->login(); }
  std::vector<std::string> boxes_, questions_, opened_;
  int passes_ = 0;
};

TEST_F(LgLoginTest, AutoLoginAtStartThenARingReachesTheWebServer) {
  tools::StandInWebServer server;
  TfmMain& form = Make("[LOGIN]\r\nID=lgshop\r\nPW=" + Base64Encode("pw") +
                           "\r\nKEY=" + Base64Encode("tok-lg") + "\r\nAUTOLOGIN=1\r\n",
                       server.base_url());
  form.FormShow();
  ASSERT_TRUE(Pump([&] { return login().IsCidLoggedIn.load(); }));
  EXPECT_EQ(form.form().lbl_GetEnv.text, "[CID] 권한 : LG API (정상)");
  EXPECT_EQ(form.form().lbl_EventConnect.text, "[CID] 상태 : LG 네트웍 연결 성공");
  EXPECT_FALSE(form.form().ck_pw90day.visible);
  EXPECT_EQ(Count("SetAutoReconnect"), 1);
  EXPECT_EQ(Count("SetSeedEncryption"), 1);
  EXPECT_TRUE(Logged("[CID] LG 로그인 성공"));

  // UNIQUEID 1700000000.123 gives the dbid 231115071320123000, the same key that LgCallKey
  // produces for it.
  SimLine::Instance().LgRing("CALLERID:01012345678|EXTEN:201|UNIQUEID:1700000000.123");
  ASSERT_TRUE(Pump([&] { return !server.Posts("call.asp").empty(); }, 5s));
  const std::string body = server.Posts("call.asp")[0].body;
  EXPECT_NE(body.find("\"eventType\":\"LG\""), std::string::npos) << body;
  // result repeats the callee 201, and 1200 is the status the log line names as ringing.
  EXPECT_NE(body.find("\"caller\":\"01012345678\",\"callee\":\"201\",\"result\":\"201\","
                      "\"eventStatus\":\"1200\",\"dbid\":\"231115071320123000\""),
            std::string::npos)
      << body;
  EXPECT_TRUE(
      Logged("[CID][EventRing LG] eventType=LG | caller=01012345678 | callee=201 | "
             "eventStatus=1200 (전화수신중) | dbid=231115071320123000"));
}

TEST_F(LgLoginTest, TheLoginAnswerSucceedsWheneverItHoldsStatus1) {
  struct Case {
    const char* answer;
    bool success;
    const char* logged;
  };
  const Case cases[] = {
      {"LOGINRESULT:1|STATUS:1|CALLERID:0212345678", true,
       "[CID] LG EventLogin 응답: STATUS:1 | CALLERID:0212345678"},
      {"STATUS:1|NAME:shop", true, "[CID] LG EventLogin 응답: STATUS:1|NAME:shop"},
      {"LOGINRESULT:1|STATUS:10", true, "[CID] LG EventLogin 응답: STATUS:10 | CALLERID:"},
      {"LOGINRESULT:0|STATUS:0", false, "[CID] LG EventLogin 응답: STATUS:0 | CALLERID:"},
  };
  // Each case scripts its answer before Make and gets a fresh daemon, which is reset at the end so
  // the next case starts logged out.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // STATUS:10 also counts as success, so the login check is not an exact match on the value;
    // without a LOGINRESULT field the raw answer is logged.
    SimLine::Instance().ScriptLgAnswers({std::string(c.answer)});
    TfmMain& form = Make("");
    boxes_.clear();
    form.form().ed_ID.text = "lgshop";
    form.form().ed_PW.text = "pw";
    form.btn_LoginClick();
    ASSERT_TRUE(Pump([&] { return !login().IsLoginBusy; }));
    EXPECT_EQ(login().IsCidLoggedIn, c.success);
    EXPECT_TRUE(Logged(c.logged));
    if (c.success) {
      EXPECT_EQ(form.form().btn_Login.text, "로그아웃");
      EXPECT_TRUE(boxes_.empty());
      EXPECT_EQ(daemon_->worker().status().State(), 1);  // the worker was started
    } else {
      EXPECT_EQ(boxes_, std::vector<std::string>{"[CID] 로그인 응답|LG CID 로그인 실패"});
      EXPECT_EQ(form.form().btn_Login.text, "로그인");
    }
    daemon_.reset();
  }
}

TEST_F(LgLoginTest, EmptyPasswordSendsNothingAndSavesNothing) {
  TfmMain& form = Make("");
  const std::string before = zucid::testing::ReadAll(dir_ / "Config.ini");
  form.form().ed_ID.text = "lgshop";
  form.btn_LoginClick();
  // With no password, LoginServer is never called, no box appears, and Config.ini stays byte for
  // byte as before.
  EXPECT_EQ(Count("LoginServer"), 0);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(Logged("로그인에 필요한 정보가 충분치 않습니다."));
  EXPECT_FALSE(login().IsLoginBusy);
  EXPECT_EQ(zucid::testing::ReadAll(dir_ / "Config.ini"), before);
}

TEST_F(LgLoginTest, NetworkErrorsAndTheLogoutWait) {
  TfmMain& form = Make("");
  EXPECT_EQ(form.ctrlLGOpenAPI(), nullptr);  // created by the first login only
  LogIn(form);
  EXPECT_NE(form.ctrlLGOpenAPI(), nullptr);

  // No LG U+ event ends a login: the logout waits its whole length.
  passes_ = 0;
  form.btn_LoginClick();
  // The logout waits 50 sleep passes because no LG event arrives to end it.
  EXPECT_EQ(passes_, 50);
  EXPECT_FALSE(login().IsCidLoggedIn);
  // DisconnectServer is called once before the login and once by this logout.
  EXPECT_EQ(Count("DisconnectServer"), 2);  // before the login, and now

  // A network error while logged in only shows; it also cuts the next logout short.
  LogIn(form);
  SimLine::Instance().LgNetworkError();
  // A network error sets CidConnectState to 0 but keeps IsCidLoggedIn, so the next logout skips
  // the wait entirely.
  ASSERT_TRUE(Pump([&] { return login().CidConnectState == 0; }));
  EXPECT_TRUE(login().IsCidLoggedIn);
  EXPECT_EQ(form.form().lbl_EventConnect.text, "[CID] 상태 : LG 네트웍 연결 끊김");
  EXPECT_TRUE(Logged("[CID] LG 네트워크 통신 연결 끊김."));
  passes_ = 0;
  form.btn_LoginClick();
  EXPECT_EQ(passes_, 0);
  EXPECT_FALSE(login().IsCidLoggedIn);
}

TEST_F(LgLoginTest, RingsWithoutACallerOrWithAQuote) {
  TfmMain& form = Make("");
  const std::size_t lines = form.mm_Msg().lines().size();
  // A ring without CALLERID queues nothing and adds no log line.
  form.carrier().lg().ctrlLGOpenAPIEventSendRing("EXTEN:201|UNIQUEID:1700000000.5");
  EXPECT_EQ(form.Queue()->Size(), 0u);
  EXPECT_EQ(form.mm_Msg().lines().size(), lines);  // nothing logged either

  form.carrier().lg().ctrlLGOpenAPIEventSendRing("CALLERID:0101|NAME:\"Kim\"");
  form.carrier().lg().ctrlLGOpenAPIEventSendRing("CALLERID:0102|EXTEN:7");
  auto batch = form.Queue()->TakeBatch(10);
  ASSERT_EQ(batch.size(), 2u);
  // A quote in the event text is not escaped; the text is wrapped in the raw object as is.
  EXPECT_EQ(batch[0].sEventData, "{\"raw\":\"CALLERID:0101|NAME:\"Kim\"\"}");  // not JSON: as is
  EXPECT_EQ(batch[1].sEventData, "{\"raw\":\"CALLERID:0102|EXTEN:7\"}");
  // sResult is expected to be 201 even though this ring's EXTEN is 7.
  EXPECT_EQ(batch[1].sResult, "201");
  // With no UNIQUEID the key comes from the clock, still 18 characters long.
  EXPECT_EQ(batch[1].sDBID.size(), 18u);
}

TEST_F(LgLoginTest, AccountActionsOpenLgPages) {
  TfmMain& form = Make("");
  const std::string office = build::kLgBackofficeUrl;
  form.btn_SetMyInfoClick();
  // Before login, the account page is refused with a box and opens nothing, while help and line
  // join open pages right away.
  EXPECT_EQ(boxes_, std::vector<std::string>{"[CID] 알림|로그인이 필요합니다!"});
  form.btnHelpClick();
  form.btn_LineJoinClick();
  LogIn(form);
  form.btn_FindPasswdExClick();  // no question for LG U+
  form.btn_SetMyInfoClick();
  EXPECT_TRUE(questions_.empty());
  // The pages are expected in call order: help list, business page, password change page, then the
  // back office root for my info.
  EXPECT_EQ(opened_,
            (std::vector<std::string>{office + "/premium/backoffice/main.su.html?act=help_list",
                                      build::kLgBusinessUrl,
                                      office + "/premium/backoffice/chgauth.html", office + "/"}));
}

}  // namespace
}  // namespace zucid
