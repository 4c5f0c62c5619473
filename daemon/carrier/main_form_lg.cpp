// The main window's LG U+ line: creating the control at the first login, the
// login request and its answer, network errors and incoming calls.
#include "daemon/carrier/lg_fields.h"
#include "daemon/app/main_form.h"
#include "daemon/core/text_util.h"
#include "daemon/core/json_text.h"

namespace zucid {

// Builds the control once: while lg_control_ is set, later calls return at once. If the file check
// fails, or building throws (the exception is only written to the memo), lg_control_ stays empty
// and the next call tries again.
void TfmMain::LgSeeIdComponentCreate() {
  if (lg_control_) return;
  try {
    if (!ControlFileReady(
            "LGUBaseOpenApi.ocx", "LgSeeIdComponentCreate",
            " 파일이 존재하지 않아 LG 컴포넌트를 생성할 수 없습니다.",
            {"[에러] LGUBaseOpenApi.ocx 는 존재하지만, 작동에 필요한 다른 종속성 파일이 "
             "누락되었습니다."})) {
      return;
    }

    // The three events are wired before the control is stored in lg_control_, so no event can
    // reach the form through a half-set control.
    std::unique_ptr<LgControl> control =
        CreateLgControl(loop_, env_.view ? env_.view->NativeHandle() : nullptr);
    control->OnSendLoginResultEvent = [this](const std::string& r) {
      ctrlLGOpenAPIEventSendLoginResult(r);
    };
    control->OnSendRingEvent = [this](const std::string& r) { ctrlLGOpenAPIEventSendRing(r); };
    control->OnSendNetworkErrorEvent = [this] { ctrlLGOpenAPIEventSendNetworkError(); };
    lg_control_ = std::move(control);
  } catch (const std::exception& e) {
    AddMemo(ControlExceptLine("[except] ", "LgSeeIdComponentCreate", e));
  }
}

// Returns "1" once LoginServer has been called without throwing, else an empty string. The real
// result arrives later through the login-result event. On success, IsLoginBusy and the disabled
// login UI stay as they are until that event handler clears them. Each early return and the catch
// undo both themselves.
std::string TfmMain::LGCIDLOGIN(const std::string& EdLgLoginId, const std::string& EdLgPass) {
  std::string result;
  g_.IsLoginBusy = true;
  AddMemo("[CID] LG LoginServer() 호출");
  UI_LOGIN(false);
  form_.lbl_GetEnv.text = "[CID] 권한 : LG API";
  Refresh();
  try {
    if (EdLgLoginId.empty() || EdLgPass.empty()) {
      AddMemo("로그인에 필요한 정보가 충분치 않습니다.");
      g_.IsLoginBusy = false;
      UI_LOGIN(true);
      return result;
    }
    // A missing control takes the catch path, so the busy flag and the login UI are restored
    // there.
    if (!lg_control_) throw CarrierError("LG 컨트롤이 없습니다.", false);
    lg_control_->SetAutoReconnect(20);
    lg_control_->SetSeedEncryption();
    lg_control_->LoginServer(EdLgLoginId, EdLgPass, "");
    result = "1";
  } catch (const std::exception& e) {
    g_.IsLoginBusy = false;
    UI_LOGIN(true);
    AddMemo("[except] [CID] LGCIDLOGIN : " + Trim(e.what()));
  }
  return result;
}

// The UI reset runs in a try that swallows everything, so the login result below is always
// recorded and the busy flag is always cleared.
void TfmMain::ctrlLGOpenAPIEventSendLoginResult(const std::string& bstrLoginResult) {
  try {
    timer_check_event_login_.SetEnabled(false);
    form_.btn_Login.enabled = true;
    form_.ck_AutoLogin.visible = true;
    form_.lbl_AutoLogin.visible = true;
    form_.ck_pw90day.visible = false;
    form_.lbl__pw90day.visible = false;
    timer_progress_bar_.SetEnabled(false);
    form_.ProgressBar_CID.visible = false;
    Refresh();
  } catch (...) {
  }
  // Whatever happens below, the login is no longer under way.
  struct NotBusy {
    GlobalVars& g;
    // The destructor runs on every way out of this handler, including exceptions from AddMemo or
    // ShowBox.
    ~NotBusy() { g.IsLoginBusy = false; }
  } not_busy{g_};

  // Texts carrying LOGINRESULT are logged with only their STATUS and CALLERID values; any other
  // text is logged whole.
  if (bstrLoginResult.find("LOGINRESULT") != std::string::npos) {
    AddMemo("[CID] LG EventLogin 응답: STATUS:" + ExtractLGValue(bstrLoginResult, "STATUS") +
            " | CALLERID:" + ExtractLGValue(bstrLoginResult, "CALLERID"));
  } else {
    AddMemo("[CID] LG EventLogin 응답: " + bstrLoginResult);
  }

  // Success is a plain substring test on the raw text. Any other text, including an empty one,
  // counts as a failure.
  if (bstrLoginResult.find("STATUS:1") != std::string::npos) {
    g_.ReLoginCount = 0;
    g_.IsCidLoggedIn = true;
    form_.btn_Login.text = "로그아웃";
    form_.lbl_GetEnv.text = "[CID] 권한 : LG API (정상)";
    form_.lbl_EventConnect.text = "[CID] 상태 : LG 네트웍 연결 성공";
    for (Control* f : {&form_.ed_SvSendTokenKey, &form_.ed_ID, &form_.ed_PW}) f->read_only = true;
    Refresh();
    bool stopped;
    {
      std::lock_guard<std::mutex> lock(g_.ServerSendLock);
      // Only the state is read under ServerSendLock. btn_OnOffClick runs after the lock is
      // released, and only when sending is stopped (state 0).
      stopped = g_.ServerSendState == 0;
    }
    if (stopped) btn_OnOffClick();
    // A failed version lookup is ignored, so the success memo below is still written.
    try {
      const std::string version =
          "LG API : " + GetFileVersionFull(env_.exe_folder + "LGUBaseOpenApi.ocx");
      SetStatusPanel(1, version);
      AddMemo(version);
    } catch (...) {
    }
    AddMemo("[CID] LG 로그인 성공");
  } else {
    g_.IsCidLoggedIn = false;
    UI_LOGIN(true);
    AddMemo("[CID] LG 로그인 실패");
    ShowBox("LG CID 로그인 실패", "[CID] 로그인 응답");
  }
}

// Changes only the connection state and its label; IsCidLoggedIn and the login buttons are left as
// they are.
void TfmMain::ctrlLGOpenAPIEventSendNetworkError() {
  g_.CidConnectState = 0;  // cuts short any logout wait
  form_.lbl_EventConnect.text = "[CID] 상태 : LG 네트웍 연결 끊김";
  Refresh();
  AddMemo("[CID] LG 네트워크 통신 연결 끊김.");
}

void TfmMain::ctrlLGOpenAPIEventSendRing(const std::string& bstrRingEvent) {
  // The time is read once, so the queued record time and the call key come from the same moment.
  const LocalDateTime now = env_.now();
  const std::string rec_time = FormatDateTime(now);
  try {
    const std::string& raw = bstrRingEvent;
    const std::string caller = ExtractLGValue(raw, "CALLERID");
    const std::string callee = ExtractLGValue(raw, "EXTEN");
    const std::string key = LgCallKey(ExtractLGValue(raw, "UNIQUEID"), now);
    // A ring whose caller is blank after trimming is dropped without a memo.
    if (Trim(caller).empty()) return;
    // The full event text travels with the call under the "raw" property, next to the fixed result
    // code "201".
    AddCallToQueue(rec_time, caller, callee, "201", key,
                   GetJsonMinifi("{\"raw\":\"" + raw + "\"}"));
    AddMemo("[CID][EventRing LG] eventType=LG | caller=" + caller + " | callee=" + callee +
            " | eventStatus=1200 (전화수신중) | dbid=" + key);
  } catch (const std::exception& e) {
    AddMemo("[except][EventRing LG] | " + rec_time + " | " + Trim(e.what()));
  }
}

}  // namespace zucid
