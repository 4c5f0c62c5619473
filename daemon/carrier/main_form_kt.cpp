// The main window's carrier side: choosing the carrier, creating the KT
// control, the login button, the KT login with its answers, the connection
// state, the retry and the watchdog, and KT's incoming calls.
#include <chrono>
#include <filesystem>

#include "daemon/core/config.h"
#include "daemon/app/main_form.h"
#include "daemon/core/text_util.h"
#include "daemon/core/json_text.h"
#include "platform/paths.h"

namespace zucid {
namespace {

// Returns the texts for the codes that Login returns, or nullptr for any code not listed (1601
// among them), so callers supply their own fallback.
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
  // 301 and 400 get the answer wording. Any other unlisted code, for example 999, gives "정의되지 않은
  // 코드 : 999".
  if (code == 301) return "EventLogin() 다른 위치에서 이미 로그인된 상태";
  if (code == 400) return "EventLogin() 다른 위치에서 \"강제 로그아웃\" 명령 호출됨";
  const char* m = code == 1601 ? nullptr : KtRequestMessage(code);
  return m ? m : "정의되지 않은 코드 : " + std::to_string(code);
}

// Puts a space before each "[", so "1.0[A]" becomes "1.0 [A]".
std::string WithBlankBeforeBrackets(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '[') out += ' ';
    out += c;
  }
  return out;
}

}  // namespace

// Only writes a log line; no registration is performed, and UnregisterControl does the same for
// removal.
void TfmMain::RegisterControl(const std::string& file, const std::string& date_key) {
  AddMemo("[등록] " + file + " : 등록 확인 생략 (" + date_key + ")");
}

void TfmMain::UnregisterControl(const std::string& file, const std::string& date_key) {
  AddMemo("[등록] " + file + " : 등록 해제 생략 (" + date_key + ")");
}

void TfmMain::SetStatusPanel(int index, const std::string& text) {
  form_.status_panels[index] = text;
  Refresh();
}

// keep_waiting is checked before each pass, so a condition that is already false costs no sleep.
// Each pass sleeps 100 and then handles pending events. The result is false only when the loop is
// quitting; running out of passes with the condition still true also returns true.
bool TfmMain::WaitPumping(int passes, const std::function<bool()>& keep_waiting) {
  for (int i = 0; i < passes && keep_waiting(); ++i) {
    Sleep(100);
    loop_.ProcessPending();
    if (loop_.IsQuitting()) return false;
  }
  return true;
}

// Sends the logout for the selected carrier; if that carrier's control does not exist, nothing is
// sent.
void TfmMain::CarrierLogout() {
  if (g_.ApiGubun == "KT" && kt_control_) {
    kt_control_->Logout();
  } else if (g_.ApiGubun == "LG" && LgControlExists()) {
    LgDisconnectServer();
  }
}

// Swaps the logged registration lines and the KT-only options, then posts the version lookup so it
// runs after the refresh. A failure in the posted task is swallowed and leaves the status panel
// unchanged.
void TfmMain::CidApiChange() {
  if (g_.ApiGubun == "KT") {
    UnregisterControl("LGUBaseOpenApi.ocx", "LGOpenAPI_DLL_Date");
    RegisterControl("KTOpenAPI.dll", "KTOpenAPI_DLL_Date");
    form_.btn_GetCallList.text = "수신/발신 이력 조회 : 최근 300건";
    form_.btn_GetCallList.visible = true;
    form_.ck_pw90day.visible = true;
    form_.lbl__pw90day.visible = true;
    Refresh();
    loop_.Post([this] {
      try {
        KtSeeIdComponentCreate();
        if (!kt_control_) return;
        const std::string version = "KT " + WithBlankBeforeBrackets(kt_control_->GetApiVer());
        SetStatusPanel(1, version);
        AddMemo(version);
      } catch (...) {
      }
    });
  } else if (g_.ApiGubun == "LG") {
    UnregisterControl("KTOpenAPI.dll", "KTOpenAPI_DLL_Date");
    RegisterControl("LGUBaseOpenApi.ocx", "LGOpenAPI_DLL_Date");
    form_.btn_GetCallList.text = "수신/발신 이력 조회";
    form_.btn_GetCallList.visible = true;
    form_.ck_pw90day.visible = false;
    form_.lbl__pw90day.visible = false;
    Refresh();
    loop_.Post([this] {
      try {
        const std::string version =
            "LG API : " + GetFileVersionFull(env_.exe_folder + "LGUBaseOpenApi.ocx");
        SetStatusPanel(1, version);
        AddMemo(version);
      } catch (...) {
      }
    });
  }
}

// Adds "(COM 오류)" only when e is a CarrierError whose com_error() is set.
std::string TfmMain::ControlExceptLine(const std::string& prefix, const std::string& place,
                                       const std::exception& e) {
  const auto* carrier = dynamic_cast<const CarrierError*>(&e);
  return prefix + place + (carrier && carrier->com_error() ? " (COM 오류) : " : " : ") +
         Trim(e.what());
}

bool TfmMain::ControlFileReady(const std::string& file, const std::string& place,
                               const std::string& missing_text,
                               std::initializer_list<const char*> dependency_lines) {
  const std::string path = env_.exe_folder + file;
  std::error_code ec;
  // The path's bytes are passed to filesystem as UTF-8 text, and an error while checking for the
  // file counts as the file being missing.
  if (!std::filesystem::exists(std::filesystem::path(std::u8string(path.begin(), path.end())),
                               ec)) {
    AddMemo("[에러] " + path + missing_text);
    return false;
  }
  try {
    // When the probe returns false, the dependency lines are logged one by one and creation is
    // refused.
    if (!ProbeControlLibrary(path)) {
      for (const char* line : dependency_lines) AddMemo(line);
      return false;
    }
  } catch (const std::exception& e) {
    // The probe itself failing says nothing about the control: creation goes on.
    AddMemo(ControlExceptLine("[체크] [except] ", place, e));
  }
  return true;
}

// Follows the same steps as the LG session: nothing happens once the control exists. Without a
// view, the control gets a null window handle, and kt_control_ is set only after all three events
// are wired.
void TfmMain::KtSeeIdComponentCreate() {
  if (kt_control_) return;
  try {
    if (!ControlFileReady(
            "KTOpenAPI.dll", "KtSeeIdComponentCreate",
            " 파일이 존재하지 않아 컴포넌트를 생성할 수 없습니다.",
            {"[에러] KTOpenAPI.dll 은 존재하지만, 작동에 필요한 다른 종속성 파일이 누락되었습니다.",
             "※ 조치: KT에서 제공한 원본 폴더의 모든 파일(관련 dll 등)이 현재 exe 폴더에 있는지 "
             "확인하세요."})) {
      return;
    }

    std::unique_ptr<KtControl> control =
        CreateKtControl(loop_, env_.view ? env_.view->NativeHandle() : nullptr);
    control->OnEventCID = [this](const std::string& caller, const std::string& callee,
                                 const std::string& result, const std::string& seq,
                                 const std::string& data) {
      ctrlKTOpenAPIEventCID(caller, callee, result, seq, data);
    };
    control->OnEventLogin = [this](int r) { ctrlKTOpenAPIEventLogin(r); };
    control->OnEventConnect = [this](int r) { ctrlKTOpenAPIEventConnect(r); };
    kt_control_ = std::move(control);
  } catch (const std::exception& e) {
    AddMemo(ControlExceptLine("[except] ", "KtSeeIdComponentCreate", e));
  }
}

// true puts the form in its idle state, with login clickable and fields editable. false shows a
// disabled "로그아웃" button, locks the fields, and starts the answer timeout and progress timers.
// Exceptions are swallowed so a UI failure cannot break off the login path.
void TfmMain::UI_LOGIN(bool isEnabled) {
  try {
    FormModel& m = form_;
    m.btn_Login.text = isEnabled ? "로그인" : "로그아웃";
    m.btn_Login.enabled = isEnabled;
    if (isEnabled) m.lbl_GetEnv.text = "[CID] 권한 : ";
    m.ck_AutoLogin.visible = isEnabled;
    m.lbl_AutoLogin.visible = isEnabled;
    if (g_.ApiGubun == "KT") {
      m.ck_pw90day.visible = isEnabled;
      m.lbl__pw90day.visible = isEnabled;
    }
    for (Control* field : {&m.ed_SvSendTokenKey, &m.ed_ID, &m.ed_PW}) field->read_only = !isEnabled;
    timer_check_event_login_.SetEnabled(!isEnabled);
    m.ProgressBar_CID.visible = !isEnabled;
    timer_progress_bar_.SetEnabled(!isEnabled);
    Refresh();
  } catch (...) {
  }
}

// One click either logs out or logs in. Fbtn_Login_ProcLock drops re-entry, for instance from
// events pumped during the waits below. The logout wait pumps up to 50 passes while the line is
// logged in and the connection state is not 0.
void TfmMain::btn_LoginClick() {
  if (Fbtn_Login_ProcLock) return;
  Fbtn_Login_ProcLock = true;
  g_.IsLoginBusy = true;
  auto logout_wait = [this] {
    return WaitPumping(50, [this] { return g_.IsCidLoggedIn && g_.CidConnectState != 0; });
  };

  bool done = false;
  if (g_.IsCidLoggedIn) {
    try {
      AddMemo("[CID] 로그아웃 요청");
      {
        std::lock_guard<std::mutex> lock(g_.CidLoginIdLock);
        g_.CidLoginId.clear();
      }
      try {
        CarrierLogout();
      } catch (...) {
      }
      // Quitting ends the action here; the lock is released but IsLoginBusy stays set.
      if (!logout_wait()) {
        Fbtn_Login_ProcLock = false;
        return;
      }
      g_.IsLoginBusy = false;
      g_.IsCidLoggedIn = false;
      form_.btn_Login.text = "로그인";
      form_.lbl_GetEnv.text = "[CID] 권한 : ";
      for (Control* f : {&form_.ed_SvSendTokenKey, &form_.ed_ID, &form_.ed_PW})
        f->read_only = false;
      Refresh();
      // done skips the login branch, so a logout click does not log in again.
      done = true;
    } catch (const std::exception& e) {
      g_.IsLoginBusy = false;
      AddMemo("[except] btn_LoginClick 1 : " + Trim(e.what()));
    }
  }

  if (!done) {
    try {
      Config cfg = config();
      std::string result;
      bool terminating = false;
      if (g_.ApiGubun == "KT") {
        KtSeeIdComponentCreate();
        // A logout is sent before each login attempt, and any failure from it is ignored.
        if (kt_control_) {
          try {
            kt_control_->Logout();
          } catch (...) {
          }
        }
        terminating = !logout_wait();
        if (!terminating) result = KTCIDLOGIN(form_.ed_ID.text, form_.ed_PW.text);
      } else if (g_.ApiGubun == "LG") {
        LgSeeIdComponentCreate();
        if (LgControlExists()) {
          try {
            LgDisconnectServer();
          } catch (...) {
          }
        }
        terminating = !logout_wait();
        if (!terminating) result = LGCIDLOGIN(form_.ed_ID.text, form_.ed_PW.text);
      }
      // Credentials are saved only when the login call returned "1": the ID in plain text, the
      // password and token key through WriteBase64, and the auto-login box in its own try.
      // CidLoginId is then set under its lock.
      if (result == "1") {
        cfg.WriteString("LOGIN", "ID", form_.ed_ID.text);
        cfg.WriteBase64("LOGIN", "PW", form_.ed_PW.text);
        cfg.WriteBase64("LOGIN", "KEY", form_.ed_SvSendTokenKey.text);
        try {
          cfg.WriteBool("LOGIN", "AUTOLOGIN", form_.ck_AutoLogin.checked);
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(g_.CidLoginIdLock);
        g_.CidLoginId = form_.ed_ID.text;
      }
    } catch (const std::exception& e) {
      g_.IsLoginBusy = false;
      AddMemo("[except] btn_LoginClick 2 : " + Trim(e.what()));
    }
  }
  Fbtn_Login_ProcLock = false;

  // The login asked for after a kick-out runs now that this action is over,
  // unless the carrier's answer logged us in meanwhile.
  if (relogin_pending_) {
    relogin_pending_ = false;
    // Posting runs the login after this call returns, when Fbtn_Login_ProcLock has already been
    // released.
    loop_.Post([this] {
      if (!g_.IsCidLoggedIn) btn_LoginClick();
    });
  }
}

// fail captures code by reference, so its log line shows the code Login returned. After a 200,
// IsLoginBusy stays set until ctrlKTOpenAPIEventLogin clears it.
std::string TfmMain::KTCIDLOGIN(const std::string& EdKtLoginId, const std::string& EdKtPass) {
  std::string result;
  int code = -1;
  auto fail = [&](const std::string& message) {
    g_.IsLoginBusy = false;
    AddMemo("[CID] KT 로그인 요청 : " + message + " : " + std::to_string(code));
    g_.IsCidLoggedIn = false;
    UI_LOGIN(true);
    ShowBox(message, "[CID] 로그인 요청");
  };
  g_.IsLoginBusy = true;
  AddMemo("[CID] KT Login()");
  try {
    // Kept so that a 1000 answer can put the permission label back as it was.
    const std::string remembered_env = form_.lbl_GetEnv.text;
    UI_LOGIN(false);
    form_.lbl_GetEnv.text = "[CID] 권한 : ";
    Refresh();
    result = "1";

    if (EdKtLoginId.empty() || EdKtPass.empty()) {
      const std::string message = "로그인에 필요한 정보가 충분치 않습니다.";
      AddMemo(message);
      UI_LOGIN(true);
      ShowBox(message, "[CID] 알림");
      g_.IsLoginBusy = false;
      return result;
    }
    if (!kt_control_) throw CarrierError("KT 컨트롤이 없습니다.", false);

    kt_control_->SetApiMode(8, form_.ck_pw90day.checked ? 1 : 0);
    code = kt_control_->Login(g_.ServerMode, g_.KtAuthKey, EdKtLoginId, EdKtPass);

    switch (code) {
      case 200:
        AddMemo("[CID] KT 로그인 요청 : " + std::to_string(code));
        break;
      case 300:
        g_.IsCidLoggedIn = false;
        AddMemo("[CID] 로그아웃 요청 : " + std::to_string(code));
        g_.IsLoginBusy = false;
        break;
      // Another place holds the login. The control is told to kick it out, events are pumped for
      // 20 passes, and relogin_pending_ makes btn_LoginClick post a fresh login once it finishes.
      case 301:
        AddMemo("[CID] KT 로그인 요청 : Login() 다른 위치에서 이미 로그인된 상태 : " +
                std::to_string(code));
        AddMemo("[CID] KT Login() [1] 다른 곳에 로그인된거 \"강제 로그아웃\" 명령");
        kt_control_->LoginKickOut();
        // If the loop is quitting, this path ends here with IsLoginBusy still set and no relogin
        // pending.
        if (!WaitPumping(20, [] { return true; })) return result;
        AddMemo("[CID] KT Login() [2] 다시 로그인 시도");
        relogin_pending_ = true;
        g_.IsLoginBusy = false;
        break;
      case 1000:
        g_.IsLoginBusy = false;
        AddMemo("[CID] KT 로그인 요청 : 이미 로그인 중입니다. : " + std::to_string(code));
        form_.btn_Login.enabled = true;
        for (Control* c :
             {&form_.ck_AutoLogin, &form_.lbl_AutoLogin, &form_.ck_pw90day, &form_.lbl__pw90day}) {
          c->visible = true;
        }
        form_.lbl_GetEnv.text = remembered_env;
        timer_check_event_login_.SetEnabled(false);
        form_.ProgressBar_CID.visible = false;
        timer_progress_bar_.SetEnabled(false);
        Refresh();
        break;
      // Network errors are retried through timer_relogin_ until the third in a row: counts 1 and 2
      // retry, and 3 resets the count and fails. A 200 answer also resets the count.
      case 1601:
        if (++g_.ReLoginCount >= 3) {
          g_.ReLoginCount = 0;
          fail("인터넷 상태 등을 확인하세요");
        } else {
          AddMemo("[CID] KT 로그인 요청 : 1601 코드 로그인 다시 시도 : " +
                  std::to_string(g_.ReLoginCount) + " : " + std::to_string(code));
          timer_relogin_.SetEnabled(true);
        }
        break;
      // Any other code, listed or not, restores the idle form and shows its text in a box.
      default: {
        const char* m = KtRequestMessage(code);
        fail(m ? m : "정의되지 않은 코드");
      }
    }
  } catch (const std::exception& e) {
    g_.IsLoginBusy = false;
    UI_LOGIN(true);
    AddMemo("[except] [CID] KTCIDLOGIN : " + std::to_string(code) + " : " + Trim(e.what()));
  }
  return result;
}

// The controls return to idle before the code is examined; the button text and fields are left
// alone because they depend on the outcome. IsLoginBusy is cleared after the switch, including
// when a std::exception was caught.
void TfmMain::ctrlKTOpenAPIEventLogin(int nResult) {
  const std::string code = std::to_string(nResult);
  AddMemo("[CID] KT EventLogin()");
  try {
    try {
      timer_check_event_login_.SetEnabled(false);
      form_.btn_Login.enabled = true;
      for (Control* c :
           {&form_.ck_AutoLogin, &form_.lbl_AutoLogin, &form_.ck_pw90day, &form_.lbl__pw90day}) {
        c->visible = true;
      }
      timer_progress_bar_.SetEnabled(false);
      form_.ProgressBar_CID.visible = false;
      Refresh();
    } catch (...) {
    }

    // Ends the waiting display without touching the login flags or the button text.
    auto stop_waiting = [this] {
      timer_check_event_login_.SetEnabled(false);
      form_.ProgressBar_CID.visible = false;
      timer_progress_bar_.SetEnabled(false);
      Refresh();
    };
    switch (nResult) {
      case 200: {
        // Each follow-up step below has its own try, so one failing step does not stop the rest.
        g_.ReLoginCount = 0;
        AddMemo("[CID] 로그인 성공 : " + code);
        g_.IsCidLoggedIn = true;
        form_.btn_Login.text = "로그아웃";
        for (Control* f : {&form_.ed_SvSendTokenKey, &form_.ed_ID, &form_.ed_PW}) {
          f->read_only = true;
        }
        Refresh();
        try {
          if (kt_control_) kt_control_->SetApiMode(8, 0);
        } catch (...) {
          AddMemo("[CID] KT SetApiMode : 3개월 단위 \"비밀번호 변경\" 창 안보이게 함수 오류");
        }
        try {
          std::string role;
          if (kt_control_) {
            int right = -1;
            // An unparsable RIGHT counts as -1, and any value other than 1, 2 or 3 leaves the role
            // blank.
            if (!ParseIniInteger(kt_control_->GetEnv("AUTH", "RIGHT"), &right)) right = -1;
            role = right == 1   ? "전체관리자"
                   : right == 2 ? "조직관리자"
                   : right == 3 ? "일반사용자"
                                : "";
          }
          form_.lbl_GetEnv.text = "[CID] 권한 : " + role;
          Refresh();
        } catch (...) {
          AddMemo("[CID] KT GetEnv : \"사용자 권한\" 확인 함수 오류");
        }
        try {
          if (kt_control_) {
            const std::string version = "KT " + WithBlankBeforeBrackets(kt_control_->GetApiVer());
            SetStatusPanel(1, version);
            AddMemo(version);
          }
        } catch (...) {
        }
        // The send state is read under ServerSendLock, and the lock is released before
        // btn_OnOffClick runs, so that handler is not called while holding it. It runs only when
        // the state is 0.
        bool stopped;
        {
          std::lock_guard<std::mutex> lock(g_.ServerSendLock);
          stopped = g_.ServerSendState == 0;
        }
        if (stopped) btn_OnOffClick();
        break;
      }
      // A logout answer clears the flag but leaves the form as it is.
      case 300:
        g_.IsCidLoggedIn = false;
        AddMemo("[CID] KT 로그아웃 응답 : " + code);
        break;
      case 301:
        AddMemo("[CID] KT 로그인 응답 : EventLogin() 다른 위치에서 이미 로그인된 상태 : " + code);
        break;
      case 400:
        AddMemo(
            "[CID] KT 로그인 응답 : EventLogin() 다른 위치에서 \"강제 로그아웃\" 명령 호출됨 : " +
            code);
        // Another device has taken over the login, so the form returns to idle and the user is
        // told.
        g_.IsCidLoggedIn = false;
        UI_LOGIN(true);
        ShowBox("다른 기기(PC)에서 로그인하여 \r\n현재 프로그램의 접속이 종료되었습니다.",
                "[CID] 로그인 응답");
        break;
      case 408:
        AddMemo("[CID] KT 로그인 응답 : 미등록 PC : " + code);
        stop_waiting();
        break;
      case 1000:
        AddMemo("[CID] KT 로그인 요청 : 이미 로그인 중입니다. : " + code);
        stop_waiting();
        break;
      default: {
        const std::string message = KtAnswerMessage(nResult);
        AddMemo("[CID] KT 로그인 응답 : " + message + " : " + code);
        g_.IsCidLoggedIn = false;
        UI_LOGIN(true);
        ShowBox(message, "[CID] 로그인 응답");
      }
    }
  } catch (const std::exception& e) {
    UI_LOGIN(true);
    AddMemo("[except] [CID] KT EventLogin : " + code + " : " + Trim(e.what()));
  }
  g_.IsLoginBusy = false;
}

void TfmMain::ctrlKTOpenAPIEventConnect(int nResult) {
  try {
    // The state is stored before any text work, so a 0 ends logout waits even if the later steps
    // throw. -1, -2 and -3 also show their "정의되지 않은 코드" line in a box.
    g_.CidConnectState = nResult;
    const char* text = nResult == 0   ? "네트웍 접속 실패"
                       : nResult == 1 ? "네트웍 접속 성공"
                       : nResult == 2 ? "성공 동기화 진행"
                                      : "정의되지 않은 코드";
    const std::string line =
        "[CID] KT 상태 : " + std::string(text) + " : " + std::to_string(nResult);
    AddMemo(line);
    form_.lbl_EventConnect.text = line;
    Refresh();
    if (nResult == -1 || nResult == -2 || nResult == -3) ShowBox(line, "[CID] 네트웍 상태");
  } catch (const std::exception& e) {
    AddMemo("[except] [CID] KT EventConnect : " + std::to_string(nResult) + " : " + Trim(e.what()));
  }
}

void TfmMain::ctrlKTOpenAPIEventCID(const std::string& EventCID, const std::string& sCallee,
                                    const std::string& sResult, const std::string& sClSeqno,
                                    const std::string& sEventData) {
  const std::string rec_time = FormatDateTime(env_.now());
  try {
    // A blank caller is logged with R000 and not queued. Result 201 is logged as status 1200 and
    // 200 as 1201; any other result logs an empty status.
    if (Trim(EventCID).empty()) {
      AddMemo("[CID][EventCID 이벤트 발생] | " + rec_time + " | R000");
      return;
    }
    const std::string data = GetJsonMinifi(sEventData);
    AddCallToQueue(rec_time, EventCID, sCallee, sResult, sClSeqno, data);
    const std::string state = sResult == "201"   ? "1200 (전화수신중)"
                              : sResult == "200" ? "1201 (전화수신)"
                                                 : "";
    AddMemo("[CID][EventCID 이벤트 발생] eventType=KT | caller (EventCID)=" + EventCID +
            " | callee=" + sCallee + " | result=" + sResult + " | eventStatus=" + state +
            " | dbid=" + sClSeqno + " | sEventData=" + data);
  } catch (const std::exception& e) {
    AddMemo("[except][EventCID 이벤트 발생] | " + rec_time + " | " + Trim(e.what()));
  }
}

void TfmMain::Timer_ReLoginTimer() {
  // The timer is disabled first, so each enabling gives one run. When the line is still logged in,
  // the first click logs out and the second logs in; otherwise a single click logs in. The second
  // click runs after the first has released its lock.
  timer_relogin_.SetEnabled(false);
  try {
    if (g_.IsCidLoggedIn) btn_LoginClick();
    btn_LoginClick();
  } catch (...) {
  }
}

// This is the answer timeout. It restores the idle form but leaves IsLoginBusy as it is.
void TfmMain::Timer_Check_EventLoginTimer() {
  timer_check_event_login_.SetEnabled(false);
  AddMemo("[CID] 로그인 \"요청\" 했으나 \"응답\"이 없음");
  AddMemo("※기다려도 \"응답\"이 없다면 다시 시작해 주세요!");
  UI_LOGIN(true);
}

void TfmMain::Timer_ProgressBarTimer() {
  try {
    // The position steps by 10 and wraps: at 100 it goes to 0 and then 10, so it cycles through
    // 10, 20 and so on up to 100.
    if (form_.ProgressBar_CID.position >= 100) form_.ProgressBar_CID.position = 0;
    form_.ProgressBar_CID.position += 10;
    if (env_.view) env_.view->Refresh();
  } catch (...) {
  }
}

}  // namespace zucid
