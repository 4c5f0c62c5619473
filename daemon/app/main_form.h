// TfmMain: the daemon's one window. Its form events run the start-up and the
// close in their order; its handlers, named as the window's controls are,
// read the form model and call one room each. The Win32 view draws the model
// and forwards clicks here; the host build runs without a view.
#pragma once

#include <memory>
#include <string>

#include "daemon/app/app_dialogs.h"
#include "daemon/app/daemon_env.h"
#include "daemon/app/form_model.h"
#include "daemon/app/form_view.h"
#include "daemon/carrier/carrier_line.h"
#include "daemon/carrier/login_state.h"
#include "daemon/core/activity_log.h"
#include "daemon/core/call_journal.h"
#include "daemon/core/call_queue.h"
#include "daemon/core/cid_seq.h"
#include "daemon/core/config.h"
#include "daemon/core/global_vars.h"
#include "daemon/core/loop_timer.h"
#include "daemon/core/pump_wait.h"
#include "daemon/core/random_source.h"
#include "daemon/printing/receipt_printer.h"
#include "daemon/update/update_check.h"
#include "daemon/uplink/call_history.h"
#include "daemon/uplink/server_send.h"
#include "daemon/webbridge/web_bridge.h"
#include "daemon/windows/logon_task.h"
#include "platform/main_loop.h"

namespace zucid {

class TfmMain {
 public:
  static constexpr const char* kRuler = "=============================================";
  static constexpr std::uint32_t kStartTimerMs = 100;
  static constexpr std::uint32_t kAutoUpdateTimerMs = 3600000;
  // Beside the program: the calls not yet sent, across runs.
  static constexpr char kCallJournalFile[] = "CallQueue.journal";

  // The rooms the window's handlers call; the composition root owns them.
  struct Rooms {
    FormModel& form;
    ActivityLog& log;
    LoginState& login;
    CidSeqSlot& cid_seq;
    RandomSource& random;
    AppDialogs& dialogs;
    CarrierLine& carrier;
    CallHistory& history;
    ServerSendWorker& worker;
    ReceiptPrinter& printer;
    WebBridge& web;
    UpdateChecker& update;
  };

  TfmMain(MainLoop& loop, GlobalVars& g, const DaemonEnv& env, Rooms rooms);
  ~TfmMain();
  TfmMain(const TfmMain&) = delete;
  TfmMain& operator=(const TfmMain&) = delete;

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

  // The window itself.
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
  void btn_Test_1Click() { tmr_test_1_.SetEnabled(true); }
  void tmr_Test_1Timer();
  void btnSendWebClick();
  void btn_TEST_235323Click();

  // The carrier line.
  void CidApiChange() { carrier_.CidApiChange(); }
  void KtSeeIdComponentCreate() { carrier_.kt().KtSeeIdComponentCreate(); }
  void btn_LoginClick() { carrier_.btn_LoginClick(); }
  void ck_AutoLoginClick() { carrier_.ck_AutoLoginClick(); }
  void ck_pw90dayClick() { carrier_.ck_pw90dayClick(); }
  void btnHelpClick() { carrier_.btnHelpClick(); }
  void btn_FindPasswdExClick() { carrier_.btn_FindPasswdExClick(); }
  void btn_LineJoinClick() { carrier_.btn_LineJoinClick(); }
  void btn_SetMyInfoClick() { carrier_.btn_SetMyInfoClick(); }
  KtControl* ctrlKTOpenAPI() { return carrier_.kt().ctrlKTOpenAPI(); }
  LgControl* ctrlLGOpenAPI() { return carrier_.lg().ctrlLGOpenAPI(); }

  // The uplink.
  void btn_OnOffClick() { worker_.btn_OnOffClick(); }
  void btn_GetCallListClick() { history_.btn_GetCallListClick(); }

  // Printing: the test print (the last receipt again, or the test page),
  // and the two printer fields, saved at each change.
  void btn_Test_PrintClick();
  void ed_PrintComPortChange();
  void ed_PrintComRateChange();

  // The logon task: on when the button shows it off, and the other way round.
  void btn_Scheduler_On_OffClick();

  // Updates: the hourly check, the notice and its button, and the test road
  // (check now, notice 3 s later whatever the answer).
  void tmr_CheckAutoUpdateTimer();
  void NotifyUpdateShow(const std::string& ACurVer, const std::string& ANewVer);
  void btn_AutoUpdateClick();
  // The notice's window was destroyed (closed by its button or by the user).
  void UpdateNoticeDestroyed() { form_.fmUpdateNotice.exists = false; }
  void btn_GetMemberCertClick();
  void tmr_Test_2Timer();

  void AddMemo(const std::string& msg) { log_.AddMemo(msg); }
  // A call record into CallQueue; main thread (carrier events, the test button).
  void AddCallToQueue(const TCIDData& call);
  void AddCallToQueue(const std::string& rec_time, const std::string& event_cid,
                      const std::string& callee, const std::string& result, const std::string& dbid,
                      const std::string& event_data) {
    AddCallToQueue({rec_time, event_cid, callee, result, dbid, event_data});
  }
  CallQueue* Queue() { return call_queue_.get(); }

  // Draws the model again.
  void Refresh();
  // Draws one painted control again (a label whose text alone changed).
  void RefreshPainted(const Control& control) {
    if (env_.view) env_.view->RefreshPainted(control);
  }
  // The window is being destroyed or the application is ending.
  bool Ending() const { return destroyed_ || loop_.IsQuitting(); }
  FormModel& form() { return form_; }
  ActivityLog& log() { return log_; }
  LogPane& mm_Msg() { return log_.pane(); }
  MainLoop& loop() { return loop_; }
  // The main thread's pauses and bounded waits.
  PumpWait& wait() { return wait_; }
  CarrierLine& carrier() { return carrier_; }
  int DefaultPort() const { return web_.DefaultPort(); }
  const std::string& SERVER_URL() const { return server_url_; }
  // The running executable, as the logon task and the firewall rule name it.
  std::string ExePath() const;
  bool FirstShow() const { return first_show_; }
  LoopTimer& tmr_Start() { return tmr_start_; }
  LoopTimer& tmr_CheckAutoUpdate() { return tmr_check_auto_update_; }
  LoopTimer& tmr_Test_1() { return tmr_test_1_; }
  LoopTimer& tmr_Test_2() { return tmr_test_2_; }
  UpdateChecker& update() { return update_; }
  // Passes made by the last close query's two waits (logout, worker stop).
  int last_logout_wait_passes() const { return logout_wait_passes_; }
  int last_worker_wait_passes() const { return worker_wait_passes_; }

 private:
  Config config() const { return Config(g_.ConfigPath); }
  void OpenCallQueue();
  void SelectCarrier();
  void SelectServer();
  void CentreOnPrimaryMonitor();
  void LogExcept(const std::string& place, const std::exception& e);
  void ToggleBox(Control& box, void (TfmMain::*on_click)());

  // The start-up sequence, in its order.
  bool HandOverToUpdater(Config& cfg);
  void RemoveUpdateLeftovers();
  void ShowTrayAndWindow(Config& cfg);
  void StartUpdateChecks(Config& cfg);
  void ApplyLogonTaskSetting(Config& cfg);
  // Makes or removes the logon task and shows the state on its button.
  void SetLogonTask(bool on);
  void RestoreSavedLogin(Config& cfg);
  void RestoreOptions(Config& cfg);

  // The local web bridge's server: started once by the start timer, stopped
  // when the window is destroyed.
  bool LocalHTTPServer(int APort) { return web_.LocalHTTPServer(APort); }
  void LocalHTTPServerDisconnect() { web_.LocalHTTPServerDisconnect(); }

  void CloseUpdateNotice();

  MainLoop& loop_;
  GlobalVars& g_;
  const DaemonEnv& env_;
  FormModel& form_;
  ActivityLog& log_;
  LoginState& login_;
  CidSeqSlot& cid_seq_;
  RandomSource& random_;
  AppDialogs& dialogs_;
  CarrierLine& carrier_;
  CallHistory& history_;
  ServerSendWorker& worker_;
  ReceiptPrinter& printer_;
  WebBridge& web_;
  UpdateChecker& update_;
  PumpWait wait_;
  LoopTimer tmr_start_;
  LoopTimer tmr_check_auto_update_;
  LoopTimer tmr_test_1_;
  LoopTimer tmr_test_2_;
  std::unique_ptr<CallQueue> call_queue_;
  std::string server_url_;
  bool first_show_ = false;
  bool destroyed_ = false;
  int logout_wait_passes_ = 0;
  int worker_wait_passes_ = 0;
};

// Trims; empty stays empty; otherwise exactly one trailing "/".
std::string NormalizeBaseUrl(std::string_view url);

// Starts the updater beside the daemon elevated, with "<pid> \"<daemon
// path>\"" (through `env.run_as` when set); its result is not examined.
void StartUpdater(const DaemonEnv& env, const std::string& exe_path);

// After the message loop has ended: when an update was accepted, starts the
// updater. Returns whether it was asked to start.
bool RunUpdaterIfRequested(const GlobalVars& g, const DaemonEnv& env,
                           const std::string& exe_path);

}  // namespace zucid
