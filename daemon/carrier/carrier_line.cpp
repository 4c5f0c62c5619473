/*
 * Drives the caller-ID carrier line on the main thread. CidApiChange fixes chosen_ to the KT or LG
 * session and swaps which control file is registered. btn_LoginClick logs out or logs in through
 * that session while Fbtn_Login_ProcLock is held. UI_LOGIN, the watchdog and the progress timer
 * switch the login panel between idle and waiting. The click handlers pass the account services to
 * the session, and Guarded sends their failures to AddMemo.
 */
#include "daemon/carrier/carrier_line.h"

#include <filesystem>
#include <system_error>

#include "daemon/carrier/control_factory.h"
#include "daemon/core/auto_reset.h"
#include "daemon/core/except_line.h"
#include "daemon/core/text_util.h"

namespace zucid {

std::string ControlExceptLine(const std::string& prefix, const std::string& place,
                              const std::exception& e) {
  // Only a CarrierError can mark a COM error; any other exception gets the plain separator. For
  // example, place "Create" with a COM CarrierError "bad" gives prefix + "Create (COM 오류) : bad".
  const auto* carrier = dynamic_cast<const CarrierError*>(&e);
  return prefix + place + (carrier && carrier->com_error() ? " (COM 오류) : " : " : ") +
         Trim(e.what());
}

CarrierLine::CarrierLine(MainLoop& loop, GlobalVars& g, LoginState& state, LoginPanel panel,
                         CarrierHost& host, ControlFiles& files, Env env)
    : loop_(loop),
      g_(g),
      state_(state),
      panel_(panel),
      host_(host),
      files_(files),
      env_(std::move(env)),
      wait_(loop, env_.sleep),
      timer_check_event_login_(loop, 30000, [this] { Timer_Check_EventLoginTimer(); }),
      timer_progress_bar_(loop, 10, [this] { Timer_ProgressBarTimer(); }),
      kt_(*this),
      lg_(*this) {}

CarrierSession& CarrierLine::Session() {
  // Once CidApiChange has chosen, that choice holds even if ApiGubun changes; before that, any
  // value other than "LG" falls to KT.
  if (chosen_) return *chosen_;
  if (g_.ApiGubun == "LG") return lg_;
  return kt_;
}

// Registers the chosen carrier's control file and unregisters the other's,
// fits the panel to the carrier and shows its control's version (what fails
// there has been logged by the control's creation, or does not matter).
void CarrierLine::CidApiChange() {
  CarrierSession* other;
  if (g_.ApiGubun == "KT") {
    chosen_ = &kt_, other = &lg_;
  } else if (g_.ApiGubun == "LG") {
    chosen_ = &lg_, other = &kt_;
  } else {
    // Any other ApiGubun leaves chosen_, the registrations and the panel as they were.
    return;
  }
  files_.UnregisterControl(other->ControlFile(), other->ControlDateKey());
  files_.RegisterControl(chosen_->ControlFile(), chosen_->ControlDateKey());
  panel_.btn_GetCallList.text = chosen_->CallListCaption();
  panel_.btn_GetCallList.visible = true;
  panel_.ck_pw90day.visible = chosen_->ShowsPw90Day();
  panel_.lbl__pw90day.visible = chosen_->ShowsPw90Day();
  host_.Refresh();
  Quietly([this] { chosen_->ShowControlVersion(); });
}

void CarrierLine::ShowVersion(const std::string& text) {
  panel_.status_panel = text;
  host_.Refresh();
  AddMemo(text);
}

bool CarrierLine::ControlFileReady(const std::string& file, const std::string& place,
                                   const std::string& missing_text,
                                   std::initializer_list<const char*> dependency_lines) {
  const std::string path = env_.exe_folder + file;
  std::error_code ec;
  // The path's bytes are passed as UTF-8 so a non-ASCII folder is read correctly. The error_code
  // overload does not throw, and a failed check counts as a missing file.
  if (!std::filesystem::exists(std::filesystem::path(std::u8string(path.begin(), path.end())),
                               ec)) {
    AddMemo("[에러] " + path + missing_text);
    return false;
  }
  try {
    if (!ProbeControlLibrary(path)) {
      // The probe answered false: each dependency line is logged and creation stops.
      for (const char* line : dependency_lines) AddMemo(line);
      return false;
    }
  } catch (const std::exception& e) {
    // The probe itself failing says nothing about the control: creation goes on.
    AddMemo(ControlExceptLine("[체크] [except] ", place, e));
  }
  return true;
}

void CarrierLine::SetFieldsReadOnly(bool read_only) {
  for (Control* f : {&panel_.ed_SvSendTokenKey, &panel_.ed_ID, &panel_.ed_PW}) {
    f->read_only = read_only;
  }
}

void CarrierLine::UI_LOGIN(bool isEnabled) {
  Quietly([&] {
    LoginPanel& p = panel_;
    p.btn_Login.text = isEnabled ? "로그인" : "로그아웃";
    p.btn_Login.enabled = isEnabled;
    if (isEnabled) p.lbl_GetEnv.text = "[CID] 권한 : ";
    p.ck_AutoLogin.visible = isEnabled;
    p.lbl_AutoLogin.visible = isEnabled;
    // The 90-day box is only toggled for a session that shows it; otherwise it stays hidden as
    // CidApiChange left it.
    if (Session().ShowsPw90Day()) {
      p.ck_pw90day.visible = isEnabled;
      p.lbl__pw90day.visible = isEnabled;
    }
    SetFieldsReadOnly(!isEnabled);
    // Waiting (false) starts the watchdog and the progress bar and locks the key, ID and password
    // fields; idle (true) stops both and unlocks them.
    timer_check_event_login_.SetEnabled(!isEnabled);
    p.ProgressBar_CID.visible = !isEnabled;
    timer_progress_bar_.SetEnabled(!isEnabled);
    host_.Refresh();
  });
}

void CarrierLine::StopWaitingLook() {
  timer_check_event_login_.SetEnabled(false);
  panel_.ProgressBar_CID.visible = false;
  timer_progress_bar_.SetEnabled(false);
  host_.Refresh();
}

void CarrierLine::AnswerArrived(bool show_pw90day) {
  panel_.btn_Login.enabled = true;
  panel_.ck_AutoLogin.visible = true;
  panel_.lbl_AutoLogin.visible = true;
  panel_.ck_pw90day.visible = show_pw90day;
  panel_.lbl__pw90day.visible = show_pw90day;
  StopWaitingLook();
}

void CarrierLine::ShowLoggedIn() {
  panel_.btn_Login.text = "로그아웃";
  SetFieldsReadOnly(true);
  host_.Refresh();
}

void CarrierLine::Logout() {
  CarrierSession& session = Session();
  if (session.HasControl()) session.Logout();
}

void CarrierLine::StopTimers() {
  timer_check_event_login_.SetEnabled(false);
  timer_progress_bar_.SetEnabled(false);
  kt_.Timer_ReLogin().SetEnabled(false);
}

bool CarrierLine::WaitForLogout() {
  return wait_.Wait(kLogoutWaitPasses,
                    [this] { return state_.IsCidLoggedIn && state_.CidConnectState != 0; });
}

void CarrierLine::btn_LoginClick() {
  // A click that comes back in while the action still runs is dropped. The guard below releases
  // the lock when the block ends, including on the early return.
  if (state_.Fbtn_Login_ProcLock) return;
  {
    AutoReset<std::atomic<bool>> guard(state_.Fbtn_Login_ProcLock, true);
    state_.IsLoginBusy = true;
    bool terminating = false;
    // If a logout fails without the application ending, the code still falls through to a login
    // attempt.
    const bool logged_out = state_.IsCidLoggedIn && LogoutClick(terminating);
    // The application is ending: there is no login and no pending relogin.
    if (terminating) return;
    if (!logged_out) LoginClick();
  }
  // The login asked for after a kick-out runs now that this action is over,
  // unless the carrier's answer logged us in meanwhile.
  if (relogin_pending_) {
    relogin_pending_ = false;
    // Posted rather than called, so it runs as a fresh click after the lock is free; it checks
    // IsCidLoggedIn again at that time.
    loop_.Post([this] {
      if (!state_.IsCidLoggedIn) btn_LoginClick();
    });
  }
}

bool CarrierLine::LogoutClick(bool& terminating) {
  try {
    AddMemo("[CID] 로그아웃 요청");
    state_.SetCidLoginId({});
    Quietly([this] { Logout(); });
    // Waits up to kLogoutWaitPasses passes while the carrier still reports logged in and
    // connected. False means the application is ending, and the state is left untouched.
    if (!WaitForLogout()) {
      terminating = true;
      return false;
    }
    state_.IsLoginBusy = false;
    state_.IsCidLoggedIn = false;
    panel_.btn_Login.text = "로그인";
    panel_.lbl_GetEnv.text = "[CID] 권한 : ";
    SetFieldsReadOnly(false);
    host_.Refresh();
    return true;
  } catch (const std::exception& e) {
    state_.IsLoginBusy = false;
    AddMemo("[except] btn_LoginClick 1 : " + Trim(e.what()));
    return false;
  }
}

void CarrierLine::LoginClick() {
  try {
    Config cfg = config();
    if (g_.ApiGubun != "KT" && g_.ApiGubun != "LG") return;
    CarrierSession& session = Session();
    session.CreateControl();
    // An existing control is asked to log out first, and the login waits for that the same way the
    // logout button does.
    if (session.HasControl()) Quietly([&] { session.Logout(); });
    if (!WaitForLogout()) return;
    const std::string result = session.Login(panel_.ed_ID.text, panel_.ed_PW.text);
    // Only the answer "1" counts as success; anything else returns without saving the ID, password
    // or key.
    if (result != "1") return;
    cfg.WriteString("LOGIN", "ID", panel_.ed_ID.text);
    // The password and token key are stored through WriteBase64, the ID as plain text.
    cfg.WriteBase64("LOGIN", "PW", panel_.ed_PW.text);
    cfg.WriteBase64("LOGIN", "KEY", panel_.ed_SvSendTokenKey.text);
    Quietly([&] { cfg.WriteBool("LOGIN", "AUTOLOGIN", panel_.ck_AutoLogin.checked); });
    // The ID becomes the login ID only after the settings are written.
    state_.SetCidLoginId(panel_.ed_ID.text);
  } catch (const std::exception& e) {
    state_.IsLoginBusy = false;
    AddMemo("[except] btn_LoginClick 2 : " + Trim(e.what()));
  }
}

void CarrierLine::Timer_Check_EventLoginTimer() {
  // One-shot: the watchdog disables itself, logs that no answer came, and puts the panel back to
  // idle so the user can try again.
  timer_check_event_login_.SetEnabled(false);
  AddMemo("[CID] 로그인 \"요청\" 했으나 \"응답\"이 없음");
  AddMemo("※기다려도 \"응답\"이 없다면 다시 시작해 주세요!");
  UI_LOGIN(true);
}

void CarrierLine::Timer_ProgressBarTimer() {
  Quietly([this] {
    // The position wraps before stepping: at 100 it restarts from 0, so the bar shows 10, 20, …,
    // 100, then 10 again.
    if (panel_.ProgressBar_CID.position >= 100) panel_.ProgressBar_CID.position = 0;
    panel_.ProgressBar_CID.position += 10;
    host_.Refresh();
  });
}

// A failing action must not reach the message loop; the shop owner sees why in the log.
void CarrierLine::btnHelpClick() {
  Guarded([this](const std::string& l) { AddMemo(l); }, "btnHelpClick",
          [this] { Session().Help(); });
}

void CarrierLine::btn_LineJoinClick() {
  Guarded([this](const std::string& l) { AddMemo(l); }, "btn_LineJoinClick",
          [this] { Session().LineJoin(); });
}

void CarrierLine::btn_FindPasswdExClick() {
  Guarded([this](const std::string& l) { AddMemo(l); }, "btn_FindPasswdExClick",
          [this] { Session().FindPasswd(state_.IsCidLoggedIn); });
}

void CarrierLine::btn_SetMyInfoClick() {
  Guarded([this](const std::string& l) { AddMemo(l); }, "btn_SetMyInfoClick", [this] {
    // A login is needed; without one, a box says so and the session is not called.
    if (!state_.IsCidLoggedIn) {
      host_.ShowBox("로그인이 필요합니다!", "[CID] 알림");
      return;
    }
    Session().SetMyInfo();
  });
}

void CarrierLine::ck_AutoLoginClick() {
  Guarded([this](const std::string& l) { AddMemo(l); }, "ck_AutoLoginClick", [this] {
    // Ticking saves at once; unticking asks first, with the window dimmed while the question is
    // open.
    if (panel_.ck_AutoLogin.checked) {
      config().WriteBool("LOGIN", "AUTOLOGIN", true);
      return;
    }
    if (host_.Ask("\"자동 로그인\"을 해제하시겠습니까?\r\n다음 실행 시 수동으로 로그인해야 "
                  "합니다.\r\n(웹 로그인 요청시 \"자동 로그인\" 자동 체크됩니다)",
                  "[CID] 알림", true)) {
      config().WriteBool("LOGIN", "AUTOLOGIN", false);
    } else {
      // Ticked again without running this handler for that change.
      panel_.ck_AutoLogin.checked = true;
      host_.Refresh();
    }
  });
}

void CarrierLine::ck_pw90dayClick() {
  // Each click stores the box's current state as PW90DAY.
  Guarded([this](const std::string& l) { AddMemo(l); }, "ck_pw90dayClick",
          [this] { config().WriteBool("LOGIN", "PW90DAY", panel_.ck_pw90day.checked); });
}

}  // namespace zucid
