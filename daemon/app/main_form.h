// TfmMain: the daemon's one window and the order in which everything is
// started and stopped. The logic works on FormModel; a FormView (the Win32
// window) draws it. The host build runs without a view.
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>

#include "daemon/carrier/kt_control.h"
#include "daemon/carrier/lg_control.h"
#include "daemon/core/activity_log.h"
#include "daemon/core/call_queue.h"
#include "daemon/core/config.h"
#include "daemon/app/form_model.h"
#include "daemon/app/form_view.h"
#include "daemon/core/global_vars.h"
#include "daemon/core/loop_timer.h"
#include "daemon/uplink/call_history.h"
#include "daemon/uplink/server_send.h"
#include "platform/main_loop.h"
#include "platform/screen.h"
#include "platform/shell.h"

namespace zucid {

class TfmMain : public UplinkHost, public CallHistoryHost {
 public:
  static constexpr const char* kRuler = "=============================================";
  static constexpr std::uint32_t kStartTimerMs = 100;
  static constexpr std::uint32_t kAutoUpdateTimerMs = 3600000;

  struct Env {
    std::string exe_folder;  // with trailing separator
    FormView* view = nullptr;
    // The pause of one pass of the close waits; tests count the passes here.
    std::function<void(int ms)> sleep;
    // Top-most warning box; tests answer it themselves.
    std::function<void(const std::string& text, const std::string& caption)> message_box;
    // Opens a web page in the default browser; tests record it.
    std::function<void(const std::string& url)> open_url;
    // Yes/No confirmation; tests answer it themselves.
    std::function<bool(const std::string& text, const std::string& caption)> question;
    NowFn now = LocalNow;
    // Replaces the build's web server base URL (tests point it at a stand-in).
    std::string server_url_override;
  };

  TfmMain(MainLoop& loop, GlobalVars& g, Env env);
  ~TfmMain() override;

  // Form events.
  void FormCreate();
  void FormShow();
  void tmr_StartTimer();
  bool FormCloseQuery();
  void FormClose();
  void FormDestroy();
  // WM_QUERYENDSESSION; returns whether Windows may go ahead.
  bool OnQueryEndSession();
  // WM_ENDSESSION: `ending` false when the session end was cancelled. When it
  // ends, the view closes the window at once, before Windows ends the process;
  // the close waits then use the session-end limits.
  void OnEndSession(bool ending);

  // Closes the window the way the user does (view present) or runs the close
  // steps directly and ends the loop (host).
  void Close();

  // Handlers of the window that start-up uses.
  // Handlers of the window itself.
  void imgTopMouseDown();  // drag, from the background and the plain labels
  void btnWinMinMouseDown() { btnWinMinClick(); }
  void btnWinMinClick();  // hide: move 3 screen heights down
  void pm_MainClick();    // show
  void trayMainDblClick();
  void pm_ExitClick();  // close unless important work is running
  void lbl_AutoScrollClick();
  void lbl_ViewClick();
  void lbl__pw90dayClick();
  void lbl_AutoLoginClick();
  void ck_ViewClick();
  void btn_Test_1Click();
  void tmr_Test_1Timer();
  void btnSendWebClick();
  void btn_TEST_235323Click();

  // Carrier adapter selection and the KT line (daemon/carrier/main_form_kt.cpp).
  void CidApiChange();
  void KtSeeIdComponentCreate();
  void UI_LOGIN(bool isEnabled);
  std::string KTCIDLOGIN(const std::string& EdKtLoginId, const std::string& EdKtPass);
  void ctrlKTOpenAPIEventLogin(int nResult);
  void ctrlKTOpenAPIEventConnect(int nResult);
  void ctrlKTOpenAPIEventCID(const std::string& EventCID, const std::string& sCallee,
                             const std::string& sResult, const std::string& sClSeqno,
                             const std::string& sEventData);
  void Timer_ReLoginTimer();
  void Timer_Check_EventLoginTimer();
  void Timer_ProgressBarTimer();
  KtControl* ctrlKTOpenAPI() { return kt_control_.get(); }

  // The LG U+ line (daemon/carrier/main_form_lg.cpp).
  void LgSeeIdComponentCreate();
  std::string LGCIDLOGIN(const std::string& EdLgLoginId, const std::string& EdLgPass);
  void ctrlLGOpenAPIEventSendLoginResult(const std::string& bstrLoginResult);
  void ctrlLGOpenAPIEventSendNetworkError();
  void ctrlLGOpenAPIEventSendRing(const std::string& bstrRingEvent);
  LgControl* ctrlLGOpenAPI() { return lg_control_.get(); }
  LoopTimer& Timer_ReLogin() { return timer_relogin_; }
  LoopTimer& Timer_Check_EventLogin() { return timer_check_event_login_; }
  LoopTimer& Timer_ProgressBar() { return timer_progress_bar_; }

  // Handlers that belong to the carrier, uplink, printing and update subsystems.
  void btn_LoginClick();
  void btn_OnOffClick();
  // The carrier's account services (daemon/carrier/main_form_account.cpp).
  void ck_AutoLoginClick();
  void ck_pw90dayClick();
  void btnHelpClick();
  void btn_FindPasswdExClick();
  void btn_LineJoinClick();
  void btn_SetMyInfoClick();
  void btn_GetCallListClick() { call_history_.btn_GetCallListClick(); }
  void btn_Scheduler_On_OffClick() {}
  void btn_Test_PrintClick() {}
  void ed_PrintComPortChange() {}
  void ed_PrintComRateChange() {}
  void btn_GetMemberCertClick() {}

  void AddMemo(const std::string& msg) override { log_.AddMemo(msg); }
  // A call record into CallQueue; main thread (carrier events, the test button).
  void AddCallToQueue(const std::string& rec_time, const std::string& event_cid,
                      const std::string& callee, const std::string& result, const std::string& dbid,
                      const std::string& event_data);
  CallQueue* Queue() override { return call_queue_.get(); }
  ServerSendWorker& server_send() { return worker_; }

  FormModel& form() { return form_; }
  ActivityLog& log() { return log_; }
  LogPane& mm_Msg() { return log_.pane(); }
  GlobalVars& globals() { return g_; }
  MainLoop& loop() { return loop_; }
  const std::string& SERVER_URL() const { return server_url_; }
  bool FirstShow() const { return first_show_; }
  LoopTimer& tmr_Start() { return tmr_start_; }
  LoopTimer& tmr_CheckAutoUpdate() { return tmr_check_auto_update_; }
  LoopTimer& tmr_Test_1() { return tmr_test_1_; }
  // A login click is being handled (the login button's re-entry guard).
  bool Fbtn_Login_ProcLock = false;
  // Passes made by the last close query's two waits (logout, worker stop).
  int last_logout_wait_passes() const { return logout_wait_passes_; }
  int last_worker_wait_passes() const { return worker_wait_passes_; }

  bool isProc_Send_Queue = false;
  bool isProc_Send_CallList = false;

 private:
  Config config() const { return Config(g_.ConfigPath); }
  void SelectCarrier();
  void SelectServer();
  void CentreOnPrimaryMonitor();
  void RestoreSavedLogin(Config& cfg);
  void Sleep(int ms);
  void Refresh();
  void LogExcept(const std::string& place, const std::exception& e);

  // Start-up steps that belong to subsystems built later; each is a no-op until then.
  void AntiDebugCheck() {}
  void CreateCallQueue();
  void FreeCallQueue();
  bool StartupUpdateCheck(int loop_count) { return false; }
  void tmr_CheckAutoUpdateTimer() {}
  void RegisterLogonTask() {}
  void RemoveLogonTask() {}
  // Registration of the carrier control files with Windows; for now they only log.
  void RegisterControl(const std::string& file, const std::string& date_key);
  void UnregisterControl(const std::string& file, const std::string& date_key);
  std::string GetFileVersionFull(const std::string& path) { return {}; }
  bool LgControlExists() const { return lg_control_ != nullptr; }
  void LgDisconnectServer() { lg_control_->DisconnectServer(); }
  bool Ask(const std::string& text, const std::string& caption);
  // The carrier control's file beside the program, and its dependencies; false,
  // with the log lines, when the control cannot be created from it.
  bool ControlFileReady(const std::string& file, const std::string& place,
                        const std::string& missing_text,
                        std::initializer_list<const char*> dependency_lines);
  // prefix + place + " (COM 오류) : " or " : " + the trimmed message.
  static std::string ControlExceptLine(const std::string& prefix, const std::string& place,
                                       const std::exception& e);
  // Runs `action` and logs what it throws as "[except] <place> : <message>".
  void Guarded(const char* place, const std::function<void()>& action);
  // Sleeps and pumps up to `passes` times while `keep_waiting` holds; false when
  // the application is terminating meanwhile.
  bool WaitPumping(int passes, const std::function<bool()>& keep_waiting);
  void SetStatusPanel(int index, const std::string& text);
  void LocalHTTPServer(int port) {}
  void LocalHTTPServerDisconnect() {}
  void CarrierLogout();
  void CloseUpdateNotice() {}
  // UplinkHost, for the server send worker.
  std::string ServerUrl() const override { return server_url_; }
  std::string UserToken() const override { return form_.ed_SvSendTokenKey.text; }
  void SetSendButtonCaption(const std::string& caption) override;
  void SetSecondsLabel(const std::string& text) override;
  bool SendCallHistory() override { return call_history_.SendServerGetCallList(); }
  // CallHistoryHost.
  void WarningBox(const std::string& text, const std::string& caption) override {
    ShowBox(text, caption);
  }
  void OpenUrl(const std::string& url) override {
    if (env_.open_url) {
      env_.open_url(url);
    } else {
      ShellOpen(url);
    }
  }
  int RandomTag() override { return RandomInt(1000, 9998); }
  void ShowBox(const std::string& text, const std::string& caption);
  // Uniform in [lo, hi]; the generator is seeded at window creation.
  int RandomInt(int lo, int hi);

  MainLoop& loop_;
  GlobalVars& g_;
  Env env_;
  FormModel form_;
  ActivityLog log_;
  LoopTimer tmr_start_;
  LoopTimer tmr_check_auto_update_;
  LoopTimer tmr_test_1_;
  LoopTimer timer_relogin_;
  LoopTimer timer_check_event_login_;
  LoopTimer timer_progress_bar_;
  std::unique_ptr<KtControl> kt_control_;
  std::unique_ptr<LgControl> lg_control_;
  // A login asked for while the login button's action was still running (after
  // a kick-out); it runs once that action has ended.
  bool relogin_pending_ = false;
  std::string server_url_;
  std::mt19937 rng_;
  bool first_show_ = false;
  bool destroyed_ = false;
  int logout_wait_passes_ = 0;
  int worker_wait_passes_ = 0;
  std::unique_ptr<CallQueue> call_queue_;
  CallHistory call_history_;
  // Last: its threads may call into everything above until it is gone.
  ServerSendWorker worker_;
};

// Trims; empty stays empty; otherwise exactly one trailing "/".
std::string NormalizeBaseUrl(std::string_view url);

// After the message loop has ended: when an update was accepted, starts the
// updater beside the daemon elevated, with "<pid> \"<daemon path>\"". Returns
// whether it was asked to start; its result is not checked further.
bool RunUpdaterIfRequested(const GlobalVars& g, const std::string& exe_folder,
                           const std::string& exe_path);

}  // namespace zucid
