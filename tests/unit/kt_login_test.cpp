// The KT line on the simulated control: logging in from the window or at
// start-up, every answer that matters, the 1601 retry, the watchdog, the
// kick-out, incoming calls reaching the stand-in web server.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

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
using zucid::testing::MakeTempFolder;
using zucid::testing::Utf8;

// Sets or overwrites a process-wide environment variable. The setting stays for later tests in the
// same process.
void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

// Each test gets a fresh temporary folder holding the control file and the simulated carrier
// chosen through the environment. The daemon is built by Make with callbacks that record message
// boxes, questions and opened URLs instead of showing them.
class KtLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables are set before Make, so the daemon sees them when it creates its control.
    // Port 0, as in the Lg tests, lets the simulator's channel take any free port.
    SetEnv("ZUCID_CARRIER", "sim");
    SetEnv("ZUCID_SIM_PORT", "0");
    dir_ = MakeTempFolder("kt");
    PlaceControlFile();
    // SimLine is a process-wide singleton, so scripts, delays and recorded calls left by an
    // earlier test must be cleared here.
    SimLine::Instance().Reset();
    // A small delay makes answers arrive on a later loop pass, never inside the call that asked
    // for them.
    SimLine::Instance().SetAnswerDelay(30ms);
  }
  void TearDown() override {
    // On failure the message memo is printed, because most expectations here are about lines
    // written to it.
    if (HasFailure() && form_) {
      for (const auto& l : form_->mm_Msg().lines()) std::printf("  | %s\n", l.c_str());
    }
    // The daemon was built over *loop_, so it is destroyed before the loop.
    daemon_.reset();
    loop_.reset();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing inside TearDown.
    fs::remove_all(dir_, ec);
  }

  // The KT control's file beside the program: the simulator's stand-in library.
  void PlaceControlFile() {
#ifdef _WIN32
    // The stand-in library is built apart, so that it never sits beside a real daemon.
    fs::copy_file(fs::u8path(ExecutableFolder() + "sim_kt\\KTOpenAPI.dll"), dir_ / "KTOpenAPI.dll");
#else
    // Here an empty file with the expected name is enough for Ready() to find a control.
    zucid::testing::WriteAll(dir_ / "KTOpenAPI.dll", "");
#endif
  }

  // Builds the loop and the daemon with test callbacks. A question is recorded along with whether
  // the form was dimmed at that moment, and it is answered with answer_yes_. Each daemon sleep
  // waits 5ms and then runs on_pass_, so a test can act in the middle of a wait. FormCreate runs
  // before the form is returned.
  TfmMain& Make(const std::string& server_url = "") {
    loop_ = MainLoop::Create();
    Daemon::Env env;
    env.exe_folder = FolderWithSeparator(dir_);
    env.server_url_override = server_url;
    env.message_box = [this](const std::string& text, const std::string& caption) {
      boxes_.push_back(caption + "|" + text);
    };
    env.question = [this](const std::string& text, const std::string& caption) {
      questions_.push_back(caption + "|" + text);
      // This reads form_, which is assigned only after the daemon exists, so the callback works
      // only for questions asked after Make has set it.
      dimmed_while_asked_ = form_->form().dimmed;
      return answer_yes_;
    };
    env.open_url = [this](const std::string& url) { opened_.push_back(url); };
    // The requested duration is ignored, so each wait pass takes 5ms no matter what the daemon
    // asks for.
    env.sleep = [this](int) {
      std::this_thread::sleep_for(5ms);
      if (on_pass_) on_pass_();
    };
    daemon_ = std::make_unique<Daemon>(*loop_, g_, env);
    form_ = &daemon_->main_form();
    form_->FormCreate();
    return *form_;
  }
  // Created and ready, as after the start-up sequence's carrier step.
  TfmMain& Ready() {
    TfmMain& f = Make();
    // CidApiChange creates the carrier control at once, and the status panel shows the simulator's
    // version tag.
    f.CidApiChange();
    // At once, not later: an auto-login and the first call right after find it.
    EXPECT_NE(f.ctrlKTOpenAPI(), nullptr);
    EXPECT_EQ(f.form().status_panels[1], "KT KTOpenAPI 1.0.0.1  [SIM]");
    return f;
  }
  // Fills the login fields as a user would type them. The token defaults to "tok" so that only the
  // ID and password need to be given.
  void Fill(const std::string& id, const std::string& pw, const std::string& token = "tok") {
    form_->form().ed_ID.text = id;
    form_->form().ed_PW.text = pw;
    form_->form().ed_SvSendTokenKey.text = token;
  }
  // Runs the main loop until done is true or t has passed, and returns whether done became true.
  bool Pump(const std::function<bool()>& done, std::chrono::milliseconds t = 10s) {
    return loop_->RunUntil(done, t);
  }
  // Substring match over every memo line, so a test needs only a distinctive part of a line.
  bool Logged(const std::string& needle) {
    for (const auto& l : form_->mm_Msg().lines()) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  // Counts the recorded simulator calls named op. The bool comparison adds 1 for each match.
  int Count(const std::string& op) {
    int n = 0;
    for (const auto& c : SimLine::Instance().Calls()) n += c.op == op;
    return n;
  }
  // Reads Config.ini again on each call, so it sees what the daemon has written to disk by then.
  Config config() { return Config(Utf8(dir_ / "Config.ini")); }

  fs::path dir_;
  GlobalVars g_;
  std::unique_ptr<MainLoop> loop_;
  std::unique_ptr<Daemon> daemon_;
  TfmMain* form_ = nullptr;
  // The daemon owns the login state, so this is valid only after Make.
  LoginState& login() { return daemon_->login(); }
  std::vector<std::string> boxes_;
  std::vector<std::string> questions_;
  std::vector<std::string> opened_;
  // What the question callback answers: false means No.
  bool answer_yes_ = false;
  bool dimmed_while_asked_ = false;
  // Runs once per daemon wait pass while it is set. Tests clear it after use.
  std::function<void()> on_pass_;
};

TEST_F(KtLoginTest, AutoLoginAtStartThenARingingCallReachesTheWebServer) {
  tools::StandInWebServer server;
  zucid::testing::WriteAll(dir_ / "Config.ini",
                           "[LOGIN]\r\nID=shop01\r\nPW=" + Base64Encode("비밀번호1") +
                               "\r\nKEY=" + Base64Encode("tok-1") + "\r\nAUTOLOGIN=1\r\n");
  TfmMain& form = Make(server.base_url());
  form.FormShow();
  // IsCidLoggedIn is read with load() so the predicate returns a plain bool.
  ASSERT_TRUE(Pump([&] { return login().IsCidLoggedIn.load(); }));
  EXPECT_EQ(form.form().btn_Login.text, "로그아웃");
  EXPECT_TRUE(form.form().ed_ID.read_only);
  EXPECT_EQ(form.form().lbl_GetEnv.text, "[CID] 권한 : 전체관리자");
  EXPECT_EQ(form.form().status_panels[1], "KT KTOpenAPI 1.0.0.1  [SIM]");
  // The control receives the password decoded from Base64, with "1" and the global auth key before
  // the account.
  const SimCall login{"Login", {"1", g_.KtAuthKey, "shop01", "비밀번호1"}};
  bool sent = false;
  for (const auto& c : SimLine::Instance().Calls()) sent |= c == login;
  EXPECT_TRUE(sent);

  // Arguments: caller, callee, result, dbid, then the raw event text. The log line below shows
  // that raw text minified.
  SimLine::Instance().Ring("01012345678", "0212345678", "201", "KT-77", "{ \"a\" : 1 }");
  const auto rang = std::chrono::steady_clock::now();
  ASSERT_TRUE(Pump([&] { return !server.Posts("call.asp").empty(); }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - rang, 2s);
  const std::string body = server.Posts("call.asp")[0].body;
  EXPECT_NE(body.find("\"eventType\":\"KT\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"caller\":\"01012345678\",\"callee\":\"0212345678\",\"result\":\"201\","
                      "\"eventStatus\":\"1200\",\"dbid\":\"KT-77\""),
            std::string::npos)
      << body;
  // The apiKey query parameter carries KEY decoded from Base64.
  EXPECT_EQ(server.Posts("call.asp")[0].query.at("apiKey"), "tok-1");
  EXPECT_TRUE(
      Logged("[CID][EventCID 이벤트 발생] eventType=KT | caller (EventCID)=01012345678 | "
             "callee=0212345678 | result=201 | eventStatus=1200 (전화수신중) | dbid=KT-77 | "
             "sEventData={\"a\":1}"));
}

// The scripted refusal 405 gives a message box and a log line and returns the form to its
// logged-out state. The settings are still written.
TEST_F(KtLoginTest, AFailedLoginStillSavesTheSettings) {
  TfmMain& form = Ready();
  SimLine::Instance().ScriptLogin({405});
  Fill("shop02", "비번ü", "token-2");
  form.form().ck_AutoLogin.checked = true;
  form.btn_LoginClick();
  EXPECT_EQ(boxes_, std::vector<std::string>{"[CID] 로그인 요청|비밀번호 오류"});
  EXPECT_TRUE(Logged("[CID] KT 로그인 요청 : 비밀번호 오류 : 405"));
  EXPECT_FALSE(login().IsLoginBusy);
  EXPECT_FALSE(login().IsCidLoggedIn);
  EXPECT_EQ(form.form().btn_Login.text, "로그인");
  EXPECT_TRUE(form.form().btn_Login.enabled);
  EXPECT_FALSE(form.form().ProgressBar_CID.visible);
  Config cfg = config();
  EXPECT_EQ(cfg.ReadString("LOGIN", "ID", ""), "shop02");
  // Checked both ways: the stored value is the Base64 text, and ReadBase64 decodes it back,
  // including the non-ASCII letter.
  EXPECT_EQ(cfg.ReadString("LOGIN", "PW", ""), Base64Encode("비번ü"));
  EXPECT_EQ(cfg.ReadBase64("LOGIN", "PW"), "비번ü");
  EXPECT_EQ(cfg.ReadBase64("LOGIN", "KEY"), "token-2");
  EXPECT_TRUE(cfg.ReadBool("LOGIN", "AUTOLOGIN", false));
}

// Empty fields never reach the control, yet they are written to the file.
TEST_F(KtLoginTest, EmptyFieldsAreRefusedButSaved) {
  TfmMain& form = Ready();
  Fill("", "", "");
  form.btn_LoginClick();
  EXPECT_EQ(boxes_, std::vector<std::string>{"[CID] 알림|로그인에 필요한 정보가 충분치 않습니다."});
  EXPECT_EQ(Count("Login"), 0);
  EXPECT_EQ(form.form().btn_Login.text, "로그인");
  // The "?" default shows that the key was written as empty, not left out.
  EXPECT_EQ(config().ReadString("LOGIN", "ID", "?"), "");
  EXPECT_EQ(config().ReadString("LOGIN", "PW", "?"), "");
}

// Three 1601 results mean one login plus two retries through Timer_ReLogin, then one box. After
// that the retry count is back at 0.
TEST_F(KtLoginTest, NetworkErrorIsRetriedTwiceThenReported) {
  TfmMain& form = Ready();
  SimLine::Instance().ScriptLogin({1601, 1601, 1601});
  Fill("shop", "pw");
  form.btn_LoginClick();
  EXPECT_TRUE(form.carrier().kt().Timer_ReLogin().enabled());
  EXPECT_EQ(form.carrier().kt().Timer_ReLogin().interval(), 100u);
  ASSERT_TRUE(Pump([&] { return !boxes_.empty(); }));
  EXPECT_EQ(boxes_, std::vector<std::string>{"[CID] 로그인 요청|인터넷 상태 등을 확인하세요"});
  EXPECT_EQ(Count("Login"), 3);
  EXPECT_EQ(login().ReLoginCount, 0);
  EXPECT_TRUE(Logged("[CID] KT 로그인 요청 : 1601 코드 로그인 다시 시도 : 2 : 1601"));

  // A success in between starts the count again.
  boxes_.clear();
  // Only the first two entries are used: one retry, then success. The success resets the count,
  // and no box appears.
  SimLine::Instance().ScriptLogin({1601, 200, 1601, 1601});
  form.btn_LoginClick();
  ASSERT_TRUE(Pump([&] { return login().IsCidLoggedIn.load(); }));
  EXPECT_EQ(login().ReLoginCount, 0);
  EXPECT_TRUE(boxes_.empty());
}

// ScriptAnswers delivers 1601 as a later answer, not as the login call's result. It is reported in
// a box and starts no retry timer.
TEST_F(KtLoginTest, AnAnswerOf1601IsNotRetried) {
  TfmMain& form = Ready();
  SimLine::Instance().ScriptAnswers({1601});
  Fill("shop", "pw");
  form.btn_LoginClick();
  ASSERT_TRUE(Pump([&] { return !boxes_.empty(); }));
  EXPECT_EQ(boxes_[0], "[CID] 로그인 응답|정의되지 않은 코드 : 1601");
  EXPECT_FALSE(form.carrier().kt().Timer_ReLogin().enabled());
  EXPECT_EQ(Count("Login"), 1);
}

// A nullopt answer means none comes. Calling the watchdog handler directly stands in for its 30000
// interval passing. It only logs and resets the button, and IsLoginBusy stays set, so the late 200
// still completes the login.
TEST_F(KtLoginTest, WatchdogGivesUpButALateAnswerStillLogsIn) {
  TfmMain& form = Ready();
  SimLine::Instance().ScriptAnswers({std::nullopt});
  Fill("shop", "pw");
  form.btn_LoginClick();
  ASSERT_TRUE(form.carrier().Timer_Check_EventLogin().enabled());
  EXPECT_EQ(form.carrier().Timer_Check_EventLogin().interval(), 30000u);
  EXPECT_TRUE(form.form().ProgressBar_CID.visible);
  form.carrier().Timer_Check_EventLoginTimer();  // 30 seconds later
  EXPECT_TRUE(Logged("[CID] 로그인 \"요청\" 했으나 \"응답\"이 없음"));
  EXPECT_TRUE(Logged("※기다려도 \"응답\"이 없다면 다시 시작해 주세요!"));
  EXPECT_EQ(form.form().btn_Login.text, "로그인");
  EXPECT_TRUE(login().IsLoginBusy);  // left as it was
  SimLine::Instance().Answer(200);
  ASSERT_TRUE(Pump([&] { return login().IsCidLoggedIn.load(); }));
  EXPECT_FALSE(login().IsLoginBusy);
}

// After a successful login, answer 400 ends the session with a box. The 300ms pump gives any
// automatic login time to appear, and none does.
TEST_F(KtLoginTest, KickedOutByAnotherPcWhileLoggedIn) {
  TfmMain& form = Ready();
  Fill("shop", "pw");
  form.btn_LoginClick();
  ASSERT_TRUE(Pump([&] { return login().IsCidLoggedIn.load(); }));
  SimLine::Instance().Answer(400);
  ASSERT_TRUE(Pump([&] { return !login().IsCidLoggedIn; }));
  EXPECT_EQ(boxes_, std::vector<std::string>{"[CID] 로그인 응답|다른 기기(PC)에서 로그인하여 "
                                             "\r\n현재 프로그램의 접속이 종료되었습니다."});
  // The predicate is never true, so this simply runs the loop for 300ms.
  Pump([] { return false; }, 300ms);
  EXPECT_EQ(Count("Login"), 1);  // no automatic new login
}

TEST_F(KtLoginTest, ASecondPressDuringTheLogoutWaitDoesNothing) {
  TfmMain& form = Ready();
  Fill("shop", "pw");
  form.btn_LoginClick();
  ASSERT_TRUE(Pump([&] { return login().IsCidLoggedIn.load(); }));
  int presses = 0;
  // Presses during the first wait pass only. The post-increment makes presses non-zero from then
  // on.
  on_pass_ = [&] {
    if (presses++ == 0) form.btn_LoginClick();
  };
  // This click is the logout. It waits through env.sleep, so on_pass_ runs inside it and its extra
  // press must be ignored.
  form.btn_LoginClick();  // logout; the sim answers 300 during the wait
  on_pass_ = nullptr;
  EXPECT_GT(presses, 0);
  // Two Logout calls: one sent before the login and one for this logout. The ignored press adds
  // none.
  EXPECT_EQ(Count("Logout"), 2);  // one before the login, one for this logout
  EXPECT_EQ(Count("Login"), 1);
  EXPECT_FALSE(login().IsCidLoggedIn);
  EXPECT_EQ(form.form().btn_Login.text, "로그인");
  EXPECT_FALSE(form.form().ed_ID.read_only);
}

// A 301 result leads to one LoginKickOut and a second Login, which the 200 answers.
TEST_F(KtLoginTest, LoggedInElsewhereIsKickedOutAndLoggedInAgain) {
  TfmMain& form = Ready();
  SimLine::Instance().ScriptLogin({301, 200});
  Fill("shop", "pw");
  form.btn_LoginClick();
  EXPECT_EQ(Count("LoginKickOut"), 1);
  EXPECT_TRUE(Logged("[CID] KT Login() [2] 다시 로그인 시도"));
  ASSERT_TRUE(Pump([&] { return login().IsCidLoggedIn.load(); }));
  EXPECT_EQ(Count("Login"), 2);

  // When the kick-out itself brings the answer 200 during the wait, the
  // pending login is dropped instead of becoming a logout.
  form.btn_LoginClick();  // log out first
  ASSERT_FALSE(login().IsCidLoggedIn);
  // Reset clears the recorded calls and the delay, so the delay is set again before the next
  // script.
  SimLine::Instance().Reset();
  SimLine::Instance().SetAnswerDelay(30ms);
  SimLine::Instance().ScriptLogin({301});
  SimLine::Instance().SetKickOutAnswer(200);
  form.btn_LoginClick();
  ASSERT_TRUE(Pump([&] { return login().IsCidLoggedIn.load(); }));
  Pump([] { return false; }, 300ms);
  EXPECT_TRUE(login().IsCidLoggedIn);
  EXPECT_EQ(Count("Login"), 1);
  // Only the Logout sent before the login is recorded. The dropped pending login did not turn into
  // one.
  EXPECT_EQ(Count("Logout"), 1);  // only the one before the login
}

// Four scripted 301 results, but after two kick-out retries the daemon stops: three Login calls,
// two LoginKickOut calls, one box, and the fourth entry is never used.
TEST_F(KtLoginTest, ACarrierThatKeepsAnswering301IsGivenUpOnAfterTwoRetries) {
  TfmMain& form = Ready();
  SimLine::Instance().ScriptLogin({301, 301, 301, 301});
  Fill("shop", "pw");
  form.btn_LoginClick();
  ASSERT_TRUE(Pump([&] { return !boxes_.empty(); }));
  Pump([] { return false; }, 300ms);  // nothing more follows
  EXPECT_EQ(Count("Login"), 3);
  EXPECT_EQ(Count("LoginKickOut"), 2);
  EXPECT_EQ(boxes_,
            std::vector<std::string>{"[CID] 로그인 요청|Login() 다른 위치에서 이미 로그인된 상태"});
  EXPECT_TRUE(Logged("[CID] KT Login() 강제 로그아웃 후 다시 로그인 2회 모두 다른 위치 로그인 "
                     "응답 : 자동 로그인 중단"));
  EXPECT_FALSE(login().IsLoginBusy);
  EXPECT_FALSE(login().IsCidLoggedIn);
  EXPECT_EQ(form.form().btn_Login.text, "로그인");
  EXPECT_TRUE(form.form().btn_Login.enabled);

  // The count starts again: the shop owner's next press gets its two retries.
  boxes_.clear();
  // A new press starts the count again, so one kick-out and a 200 give a login with no box.
  SimLine::Instance().ScriptLogin({301, 200});
  form.btn_LoginClick();
  ASSERT_TRUE(Pump([&] { return login().IsCidLoggedIn.load(); }));
  EXPECT_TRUE(boxes_.empty());
}

// The login flag is cleared to show that records are queued whatever the login state.
TEST_F(KtLoginTest, IncomingCallEvents) {
  TfmMain& form = Ready();
  login().IsCidLoggedIn = false;  // a record is queued whatever the login state
  // A caller made only of spaces is logged with R000 and never queued.
  form.carrier().kt().ctrlKTOpenAPIEventCID("   ", "0212345678", "201", "1", "{}");
  EXPECT_TRUE(Logged(" | R000"));
  EXPECT_EQ(form.Queue()->Size(), 0u);

  form.carrier().kt().ctrlKTOpenAPIEventCID("0101", "02", "300", "S1", "not json");
  form.carrier().kt().ctrlKTOpenAPIEventCID("0102", "02", "200", "S2", "[1, 2]");
  // Takes at most 10 records. Exactly the two calls with a caller are there, in arrival order.
  auto batch = form.Queue()->TakeBatch(10);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].EventCID, "0101");
  EXPECT_EQ(batch[0].sCallee, "02");
  EXPECT_EQ(batch[0].sDBID, "S1");
  // 19 characters is the length of a timestamp written as year-month-day hours:minutes:seconds.
  EXPECT_EQ(batch[0].RecTime.size(), 19u);
  EXPECT_EQ(batch[0].sResult, "300");
  EXPECT_EQ(batch[0].sEventData, "not json");
  // Event data that parses is stored minified, and "not json" is kept as it came.
  EXPECT_EQ(batch[1].sEventData, "[1,2]");
  // Result 300 maps to no status, so eventStatus is empty in the log.
  EXPECT_TRUE(Logged("result=300 | eventStatus= | dbid=S1 | sEventData=not json"));
  EXPECT_TRUE(Logged("eventStatus=1201 (전화수신) | dbid=S2"));
}

// Codes 0 to 2 have their own text. Anything else, such as -1 or 7, gets the undefined-code text.
// The label and CidConnectState follow every code, but a box appears only for -1.
TEST_F(KtLoginTest, ConnectionStateIsShownAndLostConnectionsAreReported) {
  TfmMain& form = Ready();
  const std::pair<int, const char*> cases[] = {{0, "네트웍 접속 실패"},
                                               {1, "네트웍 접속 성공"},
                                               {2, "성공 동기화 진행"},
                                               {-1, "정의되지 않은 코드"},
                                               {7, "정의되지 않은 코드"}};
  for (const auto& [code, text] : cases) {
    form.carrier().kt().ctrlKTOpenAPIEventConnect(code);
    const std::string line = "[CID] KT 상태 : " + std::string(text) + " : " + std::to_string(code);
    EXPECT_EQ(form.form().lbl_EventConnect.text, line);
    EXPECT_EQ(login().CidConnectState, code);
  }
  EXPECT_EQ(boxes_,
            std::vector<std::string>{"[CID] 네트웍 상태|[CID] KT 상태 : 정의되지 않은 코드 : -1"});
}

// Without the file, creation logs the missing-file line, and a login press logs it a second time
// along with an [except] line carrying -1. The form ends up not busy.
TEST_F(KtLoginTest, WithoutTheControlFileEveryUseSaysSo) {
  fs::remove(dir_ / "KTOpenAPI.dll");
  TfmMain& form = Make();
  form.CidApiChange();
  Pump([] { return false; }, 100ms);
  const std::string missing = "[에러] " + FolderWithSeparator(dir_) +
                              "KTOpenAPI.dll 파일이 존재하지 않아 컴포넌트를 생성할 수 없습니다.";
  EXPECT_TRUE(Logged(missing));
  Fill("shop", "pw");
  form.btn_LoginClick();
  int lines = 0;
  // Counts exact repeats of the missing-file line: one from creation and one from the login press.
  for (const auto& l : form.mm_Msg().lines()) lines += l.find(missing) != std::string::npos;
  EXPECT_EQ(lines, 2);
  EXPECT_TRUE(Logged("[except] [CID] KTCIDLOGIN : -1 : "));
  EXPECT_EQ(form.form().btn_Login.text, "로그인");
  EXPECT_FALSE(login().IsLoginBusy);
}

TEST_F(KtLoginTest, ACreationThatFailsIsTriedAgainNextTime) {
  // The third argument marks the failure as a COM error, which the log line tags. The failure is
  // used up by one creation, so the second creation succeeds.
  SimLine::Instance().FailNext("Create", "class not registered (0x80040154)", true);
  TfmMain& form = Make();
  form.KtSeeIdComponentCreate();
  EXPECT_TRUE(
      Logged("[except] KtSeeIdComponentCreate (COM 오류) : class not registered (0x80040154)"));
  EXPECT_EQ(form.ctrlKTOpenAPI(), nullptr);
  form.KtSeeIdComponentCreate();
  EXPECT_NE(form.ctrlKTOpenAPI(), nullptr);
}

// SetMyInfo needs a login. Help, password search and line joining run while logged out without a
// question. Once logged in, the password search asks first. LineJoin passes the global auth key
// and refuses with a box when it is empty.
TEST_F(KtLoginTest, AccountActionsUseTheControl) {
  TfmMain& form = Ready();
  form.btn_SetMyInfoClick();  // logged out
  EXPECT_EQ(boxes_, std::vector<std::string>{"[CID] 알림|로그인이 필요합니다!"});
  EXPECT_EQ(Count("SetMyInfo"), 0);

  form.btnHelpClick();
  form.btn_FindPasswdExClick();  // logged out: no question
  form.btn_LineJoinClick();
  EXPECT_TRUE(questions_.empty());
  const auto calls = SimLine::Instance().Calls();
  // Each action must have produced exactly one call with these arguments.
  auto called = [&](const SimCall& c) { return std::count(calls.begin(), calls.end(), c) == 1; };
  EXPECT_TRUE(called({"HelpEx", {"1"}}));
  EXPECT_TRUE(called({"FindPasswdEx", {"1"}}));
  EXPECT_TRUE(called({"LineJoin", {g_.KtAuthKey}}));

  Fill("shop", "pw");
  form.btn_LoginClick();
  ASSERT_TRUE(Pump([&] { return login().IsCidLoggedIn.load(); }));
  // Answering No leaves the FindPasswdEx count at 1, the call made while logged out.
  form.btn_FindPasswdExClick();  // logged in: asked first, No does nothing
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_NE(questions_[0].find("이 폼을 실행하시겠습니까?"), std::string::npos);
  EXPECT_EQ(Count("FindPasswdEx"), 1);
  answer_yes_ = true;
  form.btn_FindPasswdExClick();
  EXPECT_EQ(Count("FindPasswdEx"), 2);
  EXPECT_TRUE(Logged("[비밀번호 찾기 및 초기화] 기능 실행 : API \"세션\" 종료"));
  // Running the password search after Yes only logs that the session ended. The daemon sends no
  // logout of its own.
  EXPECT_TRUE(login().IsCidLoggedIn);  // no logout of our own
  form.btn_SetMyInfoClick();
  EXPECT_EQ(Count("SetMyInfo"), 1);

  boxes_.clear();
  g_.KtAuthKey.clear();
  form.btn_LineJoinClick();
  EXPECT_EQ(boxes_, std::vector<std::string>{"[CID] 알림|[인증키] 누락!"});
}

// Checking AutoLogin saves at once. Clearing it asks first, with the form dimmed only while
// asking. No puts the check back and leaves the file alone, and the label goes through the same
// path.
TEST_F(KtLoginTest, LoginOptionBoxesAreSavedAndClearingAutoLoginAsksFirst) {
  TfmMain& form = Ready();
  FormModel& m = form.form();
  m.ck_AutoLogin.checked = true;
  form.ck_AutoLoginClick();
  EXPECT_TRUE(config().ReadBool("LOGIN", "AUTOLOGIN", false));
  EXPECT_TRUE(questions_.empty());

  m.ck_AutoLogin.checked = false;  // the user clears it and answers No
  form.ck_AutoLoginClick();
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_NE(questions_[0].find("\"자동 로그인\"을 해제하시겠습니까?"), std::string::npos);
  EXPECT_TRUE(dimmed_while_asked_);
  EXPECT_FALSE(m.dimmed);
  EXPECT_TRUE(m.ck_AutoLogin.checked);
  EXPECT_TRUE(config().ReadBool("LOGIN", "AUTOLOGIN", false));

  answer_yes_ = true;
  form.lbl_AutoLoginClick();  // the label toggles it the same way
  EXPECT_FALSE(m.ck_AutoLogin.checked);
  EXPECT_FALSE(config().ReadBool("LOGIN", "AUTOLOGIN", true));

  form.lbl__pw90dayClick();
  // Compares the file with whatever state the label left the box in. The default true cannot make
  // a missing key pass unless the box is checked.
  EXPECT_EQ(config().ReadBool("LOGIN", "PW90DAY", true), m.ck_pw90day.checked);
}

#ifdef _WIN32
// With the simulator off, each creation attempt fails with a COM error that is logged, so two
// attempts give two lines and the control stays null.
TEST_F(KtLoginTest, WithoutTheSimulatorTheUnregisteredClassIsACOMError) {
  SetEnv("ZUCID_CARRIER", "");
  TfmMain& form = Make();
  form.KtSeeIdComponentCreate();
  form.KtSeeIdComponentCreate();
  int lines = 0;
  for (const auto& l : form.mm_Msg().lines()) {
    lines += l.find("[except] KtSeeIdComponentCreate (COM 오류) : ") != std::string::npos;
  }
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(form.ctrlKTOpenAPI(), nullptr);
}
#endif

}  // namespace
}  // namespace zucid
