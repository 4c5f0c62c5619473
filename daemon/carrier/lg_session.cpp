/*
 * Connects the LG U+ control to the shared carrier line. The control is created once its OCX file
 * and dependencies check out, and its login-result, ring, network-error and log events are routed
 * to this session's handlers. A login request marks LoginState busy and disables the login UI. The
 * login-result handler clears the busy flag, or it is cleared at once if the request cannot be
 * sent, so the control must be created before Login is called. Incoming rings are parsed with
 * ExtractLGValue and queued on the host, and the account buttons open pages under the LG
 * backoffice URL.
 */
#include "daemon/carrier/lg_session.h"

#include <utility>

#include "build_config.h"
#include "daemon/carrier/carrier_line.h"
#include "daemon/carrier/control_factory.h"
#include "daemon/carrier/lg_fields.h"
#include "daemon/core/except_line.h"
#include "daemon/core/json_text.h"
#include "daemon/core/text_util.h"

namespace zucid {
namespace {

std::string Backoffice(const char* path) { return std::string(build::kLgBackofficeUrl) + path; }

}  // namespace

LgSession::LgSession(CarrierLine& line) : line_(line) {}

LgSession::~LgSession() = default;

void LgSession::ShowFileVersion() {
  line_.ShowVersion("LG API : " + line_.files().GetFileVersionFull(line_.env().exe_folder +
                                                                    "LGUBaseOpenApi.ocx"));
}

// Returns at once when a control exists. If the file check fails or creation throws, control_
// stays null, so a later call tries again.
void LgSession::LgSeeIdComponentCreate() {
  if (control_) return;
  try {
    if (!line_.ControlFileReady(
            ControlFile(), "LgSeeIdComponentCreate",
            " 파일이 존재하지 않아 LG 컴포넌트를 생성할 수 없습니다.",
            {"[에러] LGUBaseOpenApi.ocx 는 존재하지만, 작동에 필요한 다른 종속성 파일이 "
             "누락되었습니다."})) {
      return;
    }
    std::unique_ptr<LgControl> control = CreateLgControl(line_.loop(), line_.host().NativeWindow());
    control->OnSendLoginResultEvent = [this](const std::string& r) {
      ctrlLGOpenAPIEventSendLoginResult(r);
    };
    control->OnSendRingEvent = [this](const std::string& r) { ctrlLGOpenAPIEventSendRing(r); };
    control->OnSendNetworkErrorEvent = [this] { ctrlLGOpenAPIEventSendNetworkError(); };
    control->OnLogLine = [this](const std::string& line) { line_.AddMemo(line); };
    // control_ is assigned only after every handler is wired, so HasControl never reports a
    // control without its events.
    control_ = std::move(control);
  } catch (const std::exception& e) {
    line_.AddMemo(ControlExceptLine("[except] ", "LgSeeIdComponentCreate", e));
  }
}

// Returns "1" when the login request was handed to the control and "" otherwise. The outcome of
// the login itself arrives later in ctrlLGOpenAPIEventSendLoginResult, which is why IsLoginBusy
// stays set on success.
std::string LgSession::LGCIDLOGIN(const std::string& EdLgLoginId, const std::string& EdLgPass) {
  LoginState& s = line_.state();
  std::string result;
  s.IsLoginBusy = true;
  line_.AddMemo("[CID] LG LoginServer() 호출");
  line_.UI_LOGIN(false);
  line_.panel().lbl_GetEnv.text = "[CID] 권한 : LG API";
  line_.host().Refresh();
  try {
    if (EdLgLoginId.empty() || EdLgPass.empty()) {
      line_.AddMemo("로그인에 필요한 정보가 충분치 않습니다.");
      s.IsLoginBusy = false;
      line_.UI_LOGIN(true);
      return result;
    }
    // Without a control this throws, so the catch below clears the busy flag and re-enables the
    // login UI, as it does for any other failure.
    if (!control_) throw CarrierError("LG 컨트롤이 없습니다.", false);
    control_->SetAutoReconnect(20);
    control_->SetSeedEncryption();
    control_->LoginServer(EdLgLoginId, EdLgPass, "");
    result = "1";
  } catch (const std::exception& e) {
    s.IsLoginBusy = false;
    line_.UI_LOGIN(true);
    line_.AddMemo("[except] [CID] LGCIDLOGIN : " + Trim(e.what()));
  }
  return result;
}

void LgSession::ctrlLGOpenAPIEventSendLoginResult(const std::string& bstrLoginResult) {
  Quietly([this] { line_.AnswerArrived(false); });
  // Whatever happens below, the login is no longer under way.
  struct NotBusy {
    LoginState& s;
    ~NotBusy() { s.IsLoginBusy = false; }
  } not_busy{line_.state()};

  if (bstrLoginResult.find("LOGINRESULT") != std::string::npos) {
    line_.AddMemo("[CID] LG EventLogin 응답: STATUS:" + ExtractLGValue(bstrLoginResult, "STATUS") +
                  " | CALLERID:" + ExtractLGValue(bstrLoginResult, "CALLERID"));
  } else {
    line_.AddMemo("[CID] LG EventLogin 응답: " + bstrLoginResult);
  }

  // Success is decided on the raw text, case-sensitively, rather than through ExtractLGValue. Any
  // other answer leaves the line logged out with the login UI enabled.
  if (bstrLoginResult.find("STATUS:1") != std::string::npos) {
    LoggedIn();
  } else {
    line_.state().IsCidLoggedIn = false;
    line_.UI_LOGIN(true);
    line_.AddMemo("[CID] LG 로그인 실패");
    line_.host().ShowBox("LG CID 로그인 실패", "[CID] 로그인 응답");
  }
}

// Both retry counters are reset, so a later failure starts counting from zero.
void LgSession::LoggedIn() {
  LoginState& s = line_.state();
  LoginPanel& p = line_.panel();
  s.ReLoginCount = 0;
  s.KickOutCount = 0;
  s.IsCidLoggedIn = true;
  p.lbl_GetEnv.text = "[CID] 권한 : LG API (정상)";
  p.lbl_EventConnect.text = "[CID] 상태 : LG 네트웍 연결 성공";
  line_.ShowLoggedIn();
  line_.host().LoggedIn();
  Quietly([this] { ShowFileVersion(); });
  line_.AddMemo("[CID] LG 로그인 성공");
}

// Marks the connection as lost without touching IsCidLoggedIn; the zero state is what ends a
// logout wait in the login button's action.
void LgSession::ctrlLGOpenAPIEventSendNetworkError() {
  line_.state().CidConnectState = 0;  // cuts short any logout wait
  line_.panel().lbl_EventConnect.text = "[CID] 상태 : LG 네트웍 연결 끊김";
  line_.host().Refresh();
  line_.AddMemo("[CID] LG 네트워크 통신 연결 끊김.");
}

void LgSession::ctrlLGOpenAPIEventSendRing(const std::string& bstrRingEvent) {
  // now is read once, so the record time and a clock-based key describe the same instant.
  const LocalDateTime now = line_.env().now();
  const std::string rec_time = FormatDateTime(now);
  try {
    const std::string& raw = bstrRingEvent;
    const std::string caller = ExtractLGValue(raw, "CALLERID");
    const std::string callee = ExtractLGValue(raw, "EXTEN");
    const std::string key = LgCallKey(ExtractLGValue(raw, "UNIQUEID"), now);
    // A ring without a caller is dropped without any log line, after the key has already been
    // built.
    if (Trim(caller).empty()) return;
    // The result "201" is the code that ctrlKTOpenAPIEventCID logs as 1200 (ringing), matching the
    // status written in the log line below. The whole event text goes in as the "raw" member of
    // the call data.
    line_.host().AddCallToQueue(
        {rec_time, caller, callee, "201", key, GetJsonMinifi("{\"raw\":\"" + raw + "\"}")});
    line_.AddMemo("[CID][EventRing LG] eventType=LG | caller=" + caller + " | callee=" + callee +
                  " | eventStatus=1200 (전화수신중) | dbid=" + key);
  } catch (const std::exception& e) {
    line_.AddMemo("[except][EventRing LG] | " + rec_time + " | " + Trim(e.what()));
  }
}

// The account services open pages built from the backoffice base URL plus a path; FindPasswd
// ignores whether the user is logged in.
void LgSession::Help() {
  line_.host().OpenUrl(Backoffice("/premium/backoffice/main.su.html?act=help_list"));
}

void LgSession::LineJoin() { line_.host().OpenUrl(build::kLgBusinessUrl); }

void LgSession::FindPasswd(bool) {
  line_.host().OpenUrl(Backoffice("/premium/backoffice/chgauth.html"));
}

void LgSession::SetMyInfo() { line_.host().OpenUrl(Backoffice("/")); }

}  // namespace zucid
