// The caller-ID line: the carrier chosen by ApiGubun, the login button's
// action shared by both carriers, the login panel's two states with the
// answer watchdog, and the carrier's account services. Everything here runs
// on the main thread.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "daemon/carrier/carrier_host.h"
#include "daemon/carrier/carrier_session.h"
#include "daemon/carrier/kt_session.h"
#include "daemon/carrier/lg_session.h"
#include "daemon/carrier/login_state.h"
#include "daemon/core/config.h"
#include "daemon/core/global_vars.h"
#include "daemon/core/loop_timer.h"
#include "daemon/core/pump_wait.h"
#include "platform/local_time.h"

namespace zucid {

class CarrierLine {
 public:
  static constexpr int kLogoutWaitPasses = 50;

  struct Env {
    std::string exe_folder;  // where the control files are, with trailing separator
    PumpWait::SleepFn sleep;
    NowFn now = LocalNow;
  };

  CarrierLine(MainLoop& loop, GlobalVars& g, LoginState& state, LoginPanel panel, CarrierHost& host,
              ControlFiles& files, Env env);
  CarrierLine(const CarrierLine&) = delete;
  CarrierLine& operator=(const CarrierLine&) = delete;

  // Prepares the carrier named by ApiGubun; at start and at a carrier switch.
  void CidApiChange();
  // Logs out when logged in, else logs in with the panel's ID and password.
  void btn_LoginClick();
  // The login panel idle (true) or waiting for the carrier's answer (false).
  void UI_LOGIN(bool isEnabled);
  void Timer_Check_EventLoginTimer();
  void Timer_ProgressBarTimer();
  // Asks the chosen carrier's control to log out; the close query waits after it.
  void Logout();
  // Stops the line's timers; the window is going.
  void StopTimers();

  // The account services and the two login option boxes.
  void btnHelpClick();
  void btn_LineJoinClick();
  void btn_FindPasswdExClick();
  void btn_SetMyInfoClick();
  void ck_AutoLoginClick();
  void ck_pw90dayClick();

  KtSession& kt() { return kt_; }
  LgSession& lg() { return lg_; }
  // The session of ApiGubun: the one CidApiChange chose, or, before it ran,
  // the one the selector names.
  CarrierSession& Session();
  LoopTimer& Timer_Check_EventLogin() { return timer_check_event_login_; }
  LoopTimer& Timer_ProgressBar() { return timer_progress_bar_; }

  // For the sessions.
  LoginState& state() { return state_; }
  LoginPanel& panel() { return panel_; }
  CarrierHost& host() { return host_; }
  ControlFiles& files() { return files_; }
  GlobalVars& globals() { return g_; }
  MainLoop& loop() { return loop_; }
  PumpWait& wait() { return wait_; }
  const Env& env() const { return env_; }
  Config config() const { return Config(g_.ConfigPath); }
  void AddMemo(const std::string& msg) { host_.AddMemo(msg); }
  // The carrier answered: the watchdog and the progress bar stop, the
  // button and the option boxes come back (ck_pw90day only for KT).
  void AnswerArrived(bool show_pw90day);
  // Watchdog and progress bar stop; the rest of the panel stays.
  void StopWaitingLook();
  // The logged-in look: "로그아웃", fields read-only.
  void ShowLoggedIn();
  // The control's version into the status bar, and into the log.
  void ShowVersion(const std::string& text);
  // A login asked for while the login button's action still runs (after a
  // kick-out); it runs once that action has ended.
  void RequestLoginAgain() { relogin_pending_ = true; }
  // The carrier control's file beside the program, and its dependencies;
  // false, with the log lines, when the control cannot be created from it.
  bool ControlFileReady(const std::string& file, const std::string& place,
                        const std::string& missing_text,
                        std::initializer_list<const char*> dependency_lines);

 private:
  // Waits for the control's logout answer; false when the application ends meanwhile.
  bool WaitForLogout();
  // Logout half of the button; false when it did not finish.
  bool LogoutClick(bool& terminating);
  void LoginClick();
  void SetFieldsReadOnly(bool read_only);

  MainLoop& loop_;
  GlobalVars& g_;
  LoginState& state_;
  LoginPanel panel_;
  CarrierHost& host_;
  ControlFiles& files_;
  Env env_;
  PumpWait wait_;
  LoopTimer timer_check_event_login_;
  LoopTimer timer_progress_bar_;
  KtSession kt_;
  LgSession lg_;
  CarrierSession* chosen_ = nullptr;
  bool relogin_pending_ = false;
};

// prefix + place + " (COM 오류) : " for a COM error, else " : ", + the trimmed message.
std::string ControlExceptLine(const std::string& prefix, const std::string& place,
                              const std::exception& e);

}  // namespace zucid
