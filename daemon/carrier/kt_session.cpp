/*
 * Runs a KT caller-ID session through a control that is created on first need. KTCIDLOGIN sorts
 * the code that a login request returns at once into success, logout, kick-out and re-login,
 * already logged in, network retry or failure. The later answer comes through the control's login
 * event, which ends the busy state. The kick-out and network-retry paths keep counters in the
 * line's LoginState, and a successful login resets both. Connection events and incoming-call
 * events are logged and shown on the panel, and each call is queued on the host.
 */
#include "daemon/carrier/kt_session.h"

#include <utility>

#include "daemon/carrier/carrier_line.h"
#include "daemon/carrier/control_factory.h"
#include "daemon/core/except_line.h"
#include "daemon/core/json_text.h"
#include "daemon/core/text_util.h"
#include "platform/local_time.h"

namespace zucid {
namespace {

// Puts a blank before every '[', so "1.0[x]" becomes "1.0 [x]"; it is applied to the API version
// text.
std::string WithBlankBeforeBrackets(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '[') out += ' ';
    out += c;
  }
  return out;
}

// Maps an AUTH/RIGHT value of 1 to 3 to a role name; any other value, including the -1 that
// ShowRole uses when parsing fails, gives an empty name.
const char* RoleName(int right) {
  switch (right) {
    case 1:
      return "전체관리자";
    case 2:
      return "조직관리자";
    case 3:
      return "일반사용자";
    default:
      return "";
  }
}

// Labels connection codes 0 to 2; any other code, including the -1 to -3 that raise a box in
// ctrlKTOpenAPIEventConnect, gets the undefined-code text.
const char* ConnectText(int code) {
  switch (code) {
    case 0:
      return "네트웍 접속 실패";
    case 1:
      return "네트웍 접속 성공";
    case 2:
      return "성공 동기화 진행";
    default:
      return "정의되지 않은 코드";
  }
}

}  // namespace

// Returns null for codes outside the table, such as 200 or 1601, so each caller supplies its own
// fallback text.
const char* KtRequestMessage(int code) {
  switch (code) {
    case 301:
      return "Login() 다른 위치에서 이미 로그인된 상태";
    case 400:
      return "Login() 다른 위치에서 \"강제 로그아웃\" 명령 호출";
    case 401:
      return "미등록 아이디로 로그인 요청";
    case 402:
      return "비밀번호 오류 횟수 초과(5회)";
    case 403:
      return "임시비밀번호 로그인, 비밀번호 변경 창 표시";
    case 404:
      return "임시비밀번호 설정";
    case 405:
      return "비밀번호 오류";
    case 407:
      return "접속 IP 오류";
    case 408:
      return "미등록 PC";
    case 409:
      return "비밀번호 유효성 오류, 비밀번호 변경 창 표시";
    case 410:
      return "비밀번호 기간만료(비밀번호 변경창 표시)";
    case 411:
      return "비밀번호 기간만료(비밀번호 변경창 표시하지 않음";
    case 413:
      return "임시비밀번호 로그인후 비밀번호 변경";
    case 419:
      return "비밀번호 유효성 오류로 인해 비밀번호 변경";
    case 420:
      return "비밀번호 기간만료(사용자가 신규 비밀번호 변경)";
    case 421:
      return "RSA 디코딩 오류";
    case 500:
      return "기타(HTTPS/HTTP 요청 실패";
    case 1000:
      return "이미 로그인 중입니다.";
    case 1001:
      return "서버 타입 에러";
    case 1502:
      return "협정 만료일이 지났음";
    case 1503:
      return "인증키 유효기간이 지났음";
    case 1504:
      return "인증키 비활성";
    case 1505:
      return "인증키 타입이 틀림";
    case 1506:
      return "개발 서버이나 상용 인증키, 상용 Flag일 경우";
    case 1507:
      return "상용 서버이나 개발 인증키, 개발 Flag일 경우";
    case 1600:
      return "네트웍오류";
    case 1700:
      return "API 환경 정보 얻지 못함(실행되는 경로)";
    case 1701:
      return "KTA_API.dat / KTD_API.dat 등의 data 파일 초기화 에러(파일이 존재해야 함)";
    case 1702:
      return "PC 메모리 부족(API 생성 에러)";
    default:
      return nullptr;
  }
}

// The answer column: as the request column, except where the answer differs.
std::string KtAnswerMessage(int code) {
  if (code == 301) return "EventLogin() 다른 위치에서 이미 로그인된 상태";
  if (code == 400) return "EventLogin() 다른 위치에서 \"강제 로그아웃\" 명령 호출됨";
  // 1601 always takes the fallback, so 1601 gives the undefined-code text followed by " : 1601",
  // just as an unlisted 999 gives it followed by " : 999".
  const char* m = code == 1601 ? nullptr : KtRequestMessage(code);
  return m ? m : "정의되지 않은 코드 : " + std::to_string(code);
}

// The re-login timer is bound to the line's loop with an interval of 100; RetryAfterNetworkError
// enables it and Timer_ReLoginTimer disables it on the tick.
KtSession::KtSession(CarrierLine& line)
    : line_(line), timer_relogin_(line.loop(), 100, [this] { Timer_ReLoginTimer(); }) {}

KtSession::~KtSession() = default;

// Created now, so that an auto-login and the first call find it.
void KtSession::ShowControlVersion() {
  // Creation can fail without throwing (missing file or a logged exception), so the version is
  // shown only when a control exists.
  KtSeeIdComponentCreate();
  if (control_) ShowApiVersion();
}

void KtSession::ShowApiVersion() {
  line_.ShowVersion("KT " + WithBlankBeforeBrackets(control_->GetApiVer()));
}

void KtSession::KtSeeIdComponentCreate() {
  // Once a control exists, later calls do nothing, so callers can call this before every use.
  if (control_) return;
  try {
    if (!line_.ControlFileReady(
            ControlFile(), "KtSeeIdComponentCreate",
            " 파일이 존재하지 않아 컴포넌트를 생성할 수 없습니다.",
            {"[에러] KTOpenAPI.dll 은 존재하지만, 작동에 필요한 다른 종속성 파일이 누락되었습니다.",
             "※ 조치: KT에서 제공한 원본 폴더의 모든 파일(관련 dll 등)이 현재 exe 폴더에 있는지 "
             "확인하세요."})) {
      // When the file check fails nothing is created and control_ stays null, so Control() or the
      // login request will raise CarrierError.
      return;
    }
    // control_ is assigned only after all four handlers are set, so an exception while wiring them
    // leaves control_ null and the next call tries creation again.
    std::unique_ptr<KtControl> control = CreateKtControl(line_.loop(), line_.host().NativeWindow());
    control->OnEventCID = [this](const std::string& caller, const std::string& callee,
                                 const std::string& result, const std::string& seq,
                                 const std::string& data) {
      ctrlKTOpenAPIEventCID(caller, callee, result, seq, data);
    };
    control->OnEventLogin = [this](int r) { ctrlKTOpenAPIEventLogin(r); };
    control->OnEventConnect = [this](int r) { ctrlKTOpenAPIEventConnect(r); };
    control->OnLogLine = [this](const std::string& line) { line_.AddMemo(line); };
    control_ = std::move(control);
  } catch (const std::exception& e) {
    // Exceptions are logged, not rethrown; callers find out about a failure by control_ still
    // being null.
    line_.AddMemo(ControlExceptLine("[except] ", "KtSeeIdComponentCreate", e));
  }
}

KtControl& KtSession::Control() {
  KtSeeIdComponentCreate();
  // Unlike KtSeeIdComponentCreate this throws when creation failed, so Help, LineJoin, FindPasswd
  // and SetMyInfo pass the error on to their caller.
  if (!control_) throw CarrierError("KT 컨트롤이 없습니다.", false);
  return *control_;
}

// Clears IsLoginBusy and IsCidLoggedIn and re-enables the login UI before the box is shown.
void KtSession::FailRequest(const std::string& message, int code) {
  LoginState& s = line_.state();
  s.IsLoginBusy = false;
  line_.AddMemo("[CID] KT 로그인 요청 : " + message + " : " + std::to_string(code));
  s.IsCidLoggedIn = false;
  line_.UI_LOGIN(true);
  line_.host().ShowBox(message, "[CID] 로그인 요청");
}

std::string KtSession::KTCIDLOGIN(const std::string& EdKtLoginId, const std::string& EdKtPass) {
  LoginState& s = line_.state();
  LoginPanel& p = line_.panel();
  // Stays empty if an exception comes before it is set to "1"; from then on every path, failures
  // included, returns "1".
  std::string result;
  // A value of -1 in the exception log line shows that Login() was never reached.
  int code = -1;
  s.IsLoginBusy = true;
  line_.AddMemo("[CID] KT Login()");
  try {
    // Saved before the label is overwritten, so the already-logged-in path (1000) can put the old
    // role text back.
    const std::string remembered_env = p.lbl_GetEnv.text;
    line_.UI_LOGIN(false);
    p.lbl_GetEnv.text = "[CID] 권한 : ";
    line_.host().Refresh();
    result = "1";

    // With an empty id or password the UI is restored and "1" is returned without touching the
    // control.
    if (EdKtLoginId.empty() || EdKtPass.empty()) {
      const std::string message = "로그인에 필요한 정보가 충분치 않습니다.";
      line_.AddMemo(message);
      line_.UI_LOGIN(true);
      line_.host().ShowBox(message, "[CID] 알림");
      s.IsLoginBusy = false;
      return result;
    }
    // Uses control_ directly rather than Control(), so no creation is tried here; a missing
    // control ends in the catch below.
    if (!control_) throw CarrierError("KT 컨트롤이 없습니다.", false);

    control_->SetApiMode(8, p.ck_pw90day.checked ? 1 : 0);
    code = control_->Login(line_.globals().ServerMode, line_.globals().KtAuthKey, EdKtLoginId,
                           EdKtPass);
    switch (code) {
      // Only the request succeeded: IsLoginBusy stays set until ctrlKTOpenAPIEventLogin clears it.
      case 200:
        line_.AddMemo("[CID] KT 로그인 요청 : " + std::to_string(code));
        break;
      case 300:
        s.IsCidLoggedIn = false;
        line_.AddMemo("[CID] 로그아웃 요청 : " + std::to_string(code));
        s.IsLoginBusy = false;
        break;
      case 301:
        KickOutAndLoginAgain(code);
        break;
      case 1000:
        AlreadyLoggedIn(code, remembered_env);
        break;
      // 1601 leaves IsLoginBusy set while the re-login timer is pending, unless the retry limit is
      // reached.
      case 1601:
        RetryAfterNetworkError(code);
        break;
      // Any other code, listed or not, fails the request with its table text or a generic
      // undefined-code text.
      default: {
        const char* m = KtRequestMessage(code);
        FailRequest(m ? m : "정의되지 않은 코드", code);
      }
    }
  } catch (const std::exception& e) {
    // On any exception busy is cleared and the login UI re-enabled, but IsCidLoggedIn is left as
    // it was.
    s.IsLoginBusy = false;
    line_.UI_LOGIN(true);
    line_.AddMemo("[except] [CID] KTCIDLOGIN : " + std::to_string(code) + " : " + Trim(e.what()));
  }
  return result;
}

// Logged in elsewhere: end that session and log in again once the login
// button's action is over. A carrier that keeps answering 301 would make this
// go on for ever, so after a few rounds the daemon stops and says so.
void KtSession::KickOutAndLoginAgain(int code) {
  LoginState& s = line_.state();
  // Pre-increment: with kMaxKickOuts at 3, the first two 301s kick out and retry, and the third
  // stops and resets the count, hence the logged round count kMaxKickOuts - 1.
  if (++s.KickOutCount >= kMaxKickOuts) {
    s.KickOutCount = 0;
    line_.AddMemo("[CID] KT Login() 강제 로그아웃 후 다시 로그인 " +
                  std::to_string(kMaxKickOuts - 1) +
                  "회 모두 다른 위치 로그인 응답 : 자동 로그인 중단");
    FailRequest(KtRequestMessage(code), code);
    return;
  }
  line_.AddMemo("[CID] KT 로그인 요청 : Login() 다른 위치에서 이미 로그인된 상태 : " +
                std::to_string(code));
  line_.AddMemo("[CID] KT Login() [1] 다른 곳에 로그인된거 \"강제 로그아웃\" 명령");
  // No null check is needed: this is reached only from KTCIDLOGIN after control_ was checked.
  control_->LoginKickOut();
  if (!line_.wait().Wait(20, [] { return true; })) return;
  line_.AddMemo("[CID] KT Login() [2] 다시 로그인 시도");
  line_.RequestLoginAgain();
  s.IsLoginBusy = false;
}

// Re-enables the login button, shows the auto-login and password-option controls, then restores
// the role label that KTCIDLOGIN saved.
void KtSession::AlreadyLoggedIn(int code, const std::string& remembered_env) {
  LoginPanel& p = line_.panel();
  line_.state().IsLoginBusy = false;
  line_.AddMemo("[CID] KT 로그인 요청 : 이미 로그인 중입니다. : " + std::to_string(code));
  p.btn_Login.enabled = true;
  for (zucid::Control* c : {&p.ck_AutoLogin, &p.lbl_AutoLogin, &p.ck_pw90day, &p.lbl__pw90day}) {
    c->visible = true;
  }
  p.lbl_GetEnv.text = remembered_env;
  line_.StopWaitingLook();
}

void KtSession::RetryAfterNetworkError(int code) {
  LoginState& s = line_.state();
  // Counts like the kick-outs: a 1601 at counts 1 and 2 schedules a retry, and the third fails the
  // request and resets the counter.
  if (++s.ReLoginCount >= kMaxNetworkRetries) {
    s.ReLoginCount = 0;
    FailRequest("인터넷 상태 등을 확인하세요", code);
    return;
  }
  line_.AddMemo("[CID] KT 로그인 요청 : 1601 코드 로그인 다시 시도 : " +
                std::to_string(s.ReLoginCount) + " : " + std::to_string(code));
  // The retry does not happen at once; Timer_ReLoginTimer repeats the login on the timer's tick.
  timer_relogin_.SetEnabled(true);
}

// Unlike FailRequest it leaves IsLoginBusy alone, since ctrlKTOpenAPIEventLogin clears it after
// every answer.
void KtSession::FailAnswer(const std::string& message, int code) {
  line_.AddMemo("[CID] KT 로그인 응답 : " + message + " : " + std::to_string(code));
  line_.state().IsCidLoggedIn = false;
  line_.UI_LOGIN(true);
  line_.host().ShowBox(message, "[CID] 로그인 응답");
}

void KtSession::ctrlKTOpenAPIEventLogin(int nResult) {
  const std::string code = std::to_string(nResult);
  LoginState& s = line_.state();
  line_.AddMemo("[CID] KT EventLogin()");
  try {
    Quietly([this] { line_.AnswerArrived(true); });
    switch (nResult) {
      case 200:
        LoggedIn(nResult);
        break;
      case 300:
        s.IsCidLoggedIn = false;
        line_.AddMemo("[CID] KT 로그아웃 응답 : " + code);
        break;
      // A 301 in the answer is only logged; the kick-out is driven by the request's 301.
      case 301:
        line_.AddMemo("[CID] KT 로그인 응답 : " + KtAnswerMessage(nResult) + " : " + code);
        break;
      case 400:
        line_.AddMemo("[CID] KT 로그인 응답 : " + KtAnswerMessage(nResult) + " : " + code);
        s.IsCidLoggedIn = false;
        line_.UI_LOGIN(true);
        line_.host().ShowBox(
            "다른 기기(PC)에서 로그인하여 \r\n현재 프로그램의 접속이 종료되었습니다.",
            "[CID] 로그인 응답");
        break;
      case 408:
        line_.AddMemo("[CID] KT 로그인 응답 : 미등록 PC : " + code);
        line_.StopWaitingLook();
        break;
      case 1000:
        line_.AddMemo("[CID] KT 로그인 요청 : 이미 로그인 중입니다. : " + code);
        line_.StopWaitingLook();
        break;
      default:
        FailAnswer(KtAnswerMessage(nResult), nResult);
    }
  } catch (const std::exception& e) {
    line_.UI_LOGIN(true);
    line_.AddMemo("[except] [CID] KT EventLogin : " + code + " : " + Trim(e.what()));
  }
  // Sits outside the try, so busy is cleared after every answer, even one whose handling threw.
  s.IsLoginBusy = false;
}

void KtSession::LoggedIn(int code) {
  LoginState& s = line_.state();
  // Both counters are reset so that a later run of 301s or 1601s starts from zero.
  s.ReLoginCount = 0;
  s.KickOutCount = 0;
  line_.AddMemo("[CID] 로그인 성공 : " + std::to_string(code));
  s.IsCidLoggedIn = true;
  line_.ShowLoggedIn();
  // Each follow-up step is guarded on its own, so a failure in one skips neither the others nor
  // host().LoggedIn().
  try {
    if (control_) control_->SetApiMode(8, 0);
  } catch (...) {
    line_.AddMemo("[CID] KT SetApiMode : 3개월 단위 \"비밀번호 변경\" 창 안보이게 함수 오류");
  }
  try {
    ShowRole();
  } catch (...) {
    line_.AddMemo("[CID] KT GetEnv : \"사용자 권한\" 확인 함수 오류");
  }
  Quietly([this] {
    if (control_) ShowApiVersion();
  });
  line_.host().LoggedIn();
}

void KtSession::ShowRole() {
  std::string role;
  if (control_) {
    int right = -1;
    // A value that cannot be parsed falls back to -1, which RoleName turns into an empty role.
    if (!ParseIniInteger(control_->GetEnv("AUTH", "RIGHT"), &right)) right = -1;
    role = RoleName(right);
  }
  line_.panel().lbl_GetEnv.text = "[CID] 권한 : " + role;
  line_.host().Refresh();
}

void KtSession::ctrlKTOpenAPIEventConnect(int nResult) {
  try {
    // Stored first, so the state is recorded even when logging or display throws.
    line_.state().CidConnectState = nResult;
    const std::string line =
        "[CID] KT 상태 : " + std::string(ConnectText(nResult)) + " : " + std::to_string(nResult);
    line_.AddMemo(line);
    line_.panel().lbl_EventConnect.text = line;
    line_.host().Refresh();
    // Only these negative codes raise a box, and all of them fall outside ConnectText's table.
    if (nResult == -1 || nResult == -2 || nResult == -3) {
      line_.host().ShowBox(line, "[CID] 네트웍 상태");
    }
  } catch (const std::exception& e) {
    line_.AddMemo("[except] [CID] KT EventConnect : " + std::to_string(nResult) + " : " +
                  Trim(e.what()));
  }
}

void KtSession::ctrlKTOpenAPIEventCID(const std::string& EventCID, const std::string& sCallee,
                                      const std::string& sResult, const std::string& sClSeqno,
                                      const std::string& sEventData) {
  // Taken before the try so the exception log line carries the event's time.
  const std::string rec_time = FormatDateTime(line_.env().now());
  try {
    // A blank caller is logged with R000 and is not queued.
    if (Trim(EventCID).empty()) {
      line_.AddMemo("[CID][EventCID 이벤트 발생] | " + rec_time + " | R000");
      return;
    }
    // Minified once and used for both the queue entry and the log line.
    const std::string data = GetJsonMinifi(sEventData);
    line_.host().AddCallToQueue({rec_time, EventCID, sCallee, sResult, sClSeqno, data});
    // A result of "201" maps to state 1200, "200" maps to 1201, and anything else gives an empty
    // state.
    const std::string state = sResult == "201"   ? "1200 (전화수신중)"
                              : sResult == "200" ? "1201 (전화수신)"
                                                 : "";
    line_.AddMemo("[CID][EventCID 이벤트 발생] eventType=KT | caller (EventCID)=" + EventCID +
                  " | callee=" + sCallee + " | result=" + sResult + " | eventStatus=" + state +
                  " | dbid=" + sClSeqno + " | sEventData=" + data);
  } catch (const std::exception& e) {
    line_.AddMemo("[except][EventCID 이벤트 발생] | " + rec_time + " | " + Trim(e.what()));
  }
}

void KtSession::Timer_ReLoginTimer() {
  // Disabled first, so each enable gives exactly one retry.
  timer_relogin_.SetEnabled(false);
  Quietly([this] {
    // When still logged in, the login button's action runs twice; otherwise it runs once.
    if (line_.state().IsCidLoggedIn) line_.btn_LoginClick();
    line_.btn_LoginClick();
  });
}

void KtSession::Help() { Control().HelpEx(line_.globals().ServerMode); }

void KtSession::LineJoin() {
  // The key is checked before Control(), so a missing key never leads to control creation.
  if (line_.globals().KtAuthKey.empty()) {
    line_.host().ShowBox("[인증키] 누락!", "[CID] 알림");
    return;
  }
  Control().LineJoin(line_.globals().KtAuthKey);
}

void KtSession::FindPasswd(bool logged_in) {
  if (logged_in) {
    // The answer defaults to No; declining returns before the control is created or called.
    if (!line_.host().Ask(
            "이 폼을 실행하면 API \"세션\"이 종료될 수 있습니다!\r\n\"Yes\"를 눌렀다면 반드시 "
            "직접 \"로그아웃\" 했다가 \r\n다시 \"로그인\" 버튼을 클릭 하세요!\r\n\r\n이 폼을 "
            "실행하시겠습니까?",
            "[CID] 알림", false)) {
      return;
    }
    line_.AddMemo("[비밀번호 찾기 및 초기화] 기능 실행 : API \"세션\" 종료");
  }
  Control().FindPasswdEx(line_.globals().ServerMode);
}

void KtSession::SetMyInfo() { Control().SetMyInfo(); }

}  // namespace zucid
