#include "daemon/app/daemon.h"

#include "platform/paths.h"

namespace zucid {

Daemon::Daemon(MainLoop& loop, GlobalVars& g, Env env)
    : loop_(loop),
      g_(g),
      env_(std::move(env)),
      log_(loop, env_.exe_folder + "log", g.IsSessionEnding, env_.now),
      dialogs_(env_),
      registration_([this](const std::string& line) { log_.AddMemo(line); }),
      carrier_host_(*this),
      control_files_(*this),
      uplink_host_(*this),
      print_host_(*this),
      printer_(print_host_),
      worker_(std::make_unique<ServerSendWorker>(loop, g, login_, uplink_host_)),
      carrier_(loop, g, login_, MakeLoginPanel(), carrier_host_, control_files_,
               {env_.exe_folder, env_.sleep, env_.now}),
      call_history_(
          g, login_, cid_seq_, [this] { return carrier_.kt().ctrlKTOpenAPI(); },
          worker_->status(), uplink_host_, uplink_host_),
      main_form_(loop, g, env_,
                 {form_, log_, login_, cid_seq_, random_, dialogs_, carrier_, call_history_,
                  *worker_, printer_}) {}

Daemon::~Daemon() {
  main_form_.FormDestroy();
  worker_.reset();
}

LoginPanel Daemon::MakeLoginPanel() {
  FormModel& m = form_;
  return {m.btn_Login,       m.lbl_GetEnv,        m.lbl_EventConnect, m.ck_AutoLogin,
          m.lbl_AutoLogin,   m.ck_pw90day,        m.lbl__pw90day,     m.ed_SvSendTokenKey,
          m.ed_ID,           m.ed_PW,             m.ProgressBar_CID,  m.btn_GetCallList,
          m.status_panels[1]};
}

int Daemon::Run(const std::function<void()>& show) {
  main_form_.FormCreate();
  if (show) show();
  main_form_.FormShow();
  const int code = loop_.Run();
  loop_.Shutdown();
  RunUpdaterIfRequested(g_, env_.exe_folder, ExecutablePath());
  return code;
}

}  // namespace zucid
