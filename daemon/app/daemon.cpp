/*
 * Builds every part of the daemon in member order, and hands the parts adapters that hold `*this`,
 * so parts reach one another through the daemon rather than directly. Run drives the window from
 * its creation to the end of the message loop. Destruction ends the form first and then the
 * sending worker's thread, before the remaining members are destroyed in reverse order.
 */
#include "daemon/app/daemon.h"

#include <string_view>
#include <vector>

#include "build_config.h"
#include "daemon/core/text_util.h"
#include "platform/paths.h"

namespace zucid {
namespace {

// The build's ';'-separated list of the page's origins.
std::vector<std::string> AllowedOrigins(std::string_view list) {
  // The build's origin list is split on ';', each piece is trimmed and empty pieces are dropped; "
  // a ; ;b" gives {"a", "b"}.
  std::vector<std::string> out;
  while (!list.empty()) {
    const auto semi = list.find(';');
    std::string item = Trim(list.substr(0, semi));
    if (!item.empty()) out.push_back(std::move(item));
    // The last piece has no ';', so find returns npos, substr takes the rest, and the emptied view
    // ends the loop.
    list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
  }
  return out;
}

}  // namespace

// Members are built in the header's declaration order, not the order of this list. The adapters
// receive `*this` while later members are still unbuilt, so they may reach those members only
// after construction has finished.
Daemon::Daemon(MainLoop& loop, GlobalVars& g, Env env)
    : loop_(loop),
      g_(g),
      env_(std::move(env)),
      log_(loop, env_.exe_folder + "log", g.IsSessionEnding, env_.now),
      dialogs_(env_),
      registration_([this](const std::string& line) { log_.AddMemo(line); }, env_.exe_folder),
      carrier_host_(*this),
      control_files_(*this),
      uplink_host_(*this),
      print_host_(*this),
      web_host_(*this),
      update_host_(*this),
      printer_(print_host_),
      worker_(std::make_unique<ServerSendWorker>(loop, g, login_, uplink_host_)),
      carrier_(loop, g, login_, MakeLoginPanel(), carrier_host_, control_files_,
               {env_.exe_folder, env_.sleep, env_.now}),
      call_history_(
          g, login_, cid_seq_, [this] { return carrier_.kt().ctrlKTOpenAPI(); },
          worker_->status(), uplink_host_, uplink_host_),
      web_bridge_(loop, web_host_, cid_seq_, random_,
                  {env_.exe_folder + "Config.ini", AllowedOrigins(build::kAllowedOrigins),
                   env_.exe_path.empty() ? ExecutablePath() : env_.exe_path}),
      update_(update_host_, env_.exe_folder),
      main_form_(loop, g, env_,
                 {form_, log_, login_, cid_seq_, random_, dialogs_, carrier_, call_history_,
                  *worker_, printer_, web_bridge_, update_}) {}

Daemon::~Daemon() {
  // The form is destroyed while every part still exists, and the worker thread is stopped before
  // the body returns, because the other members are destroyed only after that.
  main_form_.FormDestroy();
  worker_.reset();
}

LoginPanel Daemon::MakeLoginPanel() {
  FormModel& m = form_;
  // The carrier line's login panel is built from these form controls, with the second status panel
  // as its status text.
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
  // The loop is shut down before the updater is considered, so an accepted update starts only once
  // the window's life is over.
  loop_.Shutdown();
  RunUpdaterIfRequested(g_, env_, main_form_.ExePath());
  return code;
}

}  // namespace zucid
