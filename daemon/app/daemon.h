// The composition root: builds the rooms of the daemon, wires them to each
// other through the adapters, and runs the window's life from creation to the
// end of the message loop.
#pragma once

#include <functional>
#include <memory>

#include "daemon/app/app_dialogs.h"
#include "daemon/app/daemon_env.h"
#include "daemon/app/form_model.h"
#include "daemon/app/host_adapters.h"
#include "daemon/app/main_form.h"
#include "daemon/carrier/carrier_line.h"
#include "daemon/carrier/login_state.h"
#include "daemon/core/activity_log.h"
#include "daemon/core/cid_seq.h"
#include "daemon/core/global_vars.h"
#include "daemon/core/random_source.h"
#include "daemon/printing/receipt_printer.h"
#include "daemon/uplink/call_history.h"
#include "daemon/uplink/server_send.h"
#include "daemon/webbridge/web_bridge.h"
#include "daemon/windows/control_registration.h"
#include "platform/main_loop.h"

namespace zucid {

class Daemon {
 public:
  using Env = DaemonEnv;

  Daemon(MainLoop& loop, GlobalVars& g, Env env);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Creates the form, shows the window (`show`, the view's part), runs the
  // message loop to its end and starts the updater when one was accepted.
  // Returns the loop's exit code.
  int Run(const std::function<void()>& show);

  TfmMain& main_form() { return main_form_; }
  FormModel& form() { return form_; }
  ActivityLog& log() { return log_; }
  const Env& env() const { return env_; }
  GlobalVars& globals() { return g_; }
  LoginState& login() { return login_; }
  CidSeqSlot& cid_seq() { return cid_seq_; }
  RandomSource& random() { return random_; }
  AppDialogs& dialogs() { return dialogs_; }
  ControlRegistration& registration() { return registration_; }
  CarrierLine& carrier() { return carrier_; }
  ServerSendWorker& worker() { return *worker_; }
  CallHistory& call_history() { return call_history_; }
  ReceiptPrinter& printer() { return printer_; }
  WebBridge& web_bridge() { return web_bridge_; }
  UpdateChecker& update() { return update_; }

 private:
  LoginPanel MakeLoginPanel();

  MainLoop& loop_;
  GlobalVars& g_;
  Env env_;
  FormModel form_;
  ActivityLog log_;
  RandomSource random_;
  CidSeqSlot cid_seq_;
  LoginState login_;
  AppDialogs dialogs_;
  ControlRegistration registration_;
  CarrierHostAdapter carrier_host_;
  ControlFilesAdapter control_files_;
  UplinkHostAdapter uplink_host_;
  PrintHostAdapter print_host_;
  WebBridgeAdapter web_host_;
  UpdateHostAdapter update_host_;
  ReceiptPrinter printer_;
  // Stopped first of all at destruction: its thread calls into everything here.
  std::unique_ptr<ServerSendWorker> worker_;
  CarrierLine carrier_;
  CallHistory call_history_;
  // Ends before the rooms its work calls into.
  WebBridge web_bridge_;
  UpdateChecker update_;
  TfmMain main_form_;
};

}  // namespace zucid
