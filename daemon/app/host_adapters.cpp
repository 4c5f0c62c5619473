/*
 * Adapters through which the carrier, control-file, print, web-bridge, uplink and update parts
 * reach the daemon. Each method forwards to a member of the Daemon held as d_: its log, main form,
 * dialogs, form model, globals or environment. Methods that change what the window shows write the
 * form model's fields and then call the form's Refresh, or RefreshPainted for a single label.
 * Web-bridge work that changes login, carrier or fields does nothing once the main form reports
 * Ending().
 */
#include "daemon/app/host_adapters.h"

#include <chrono>
#include <thread>

#include "daemon/app/daemon.h"
#include "daemon/core/config.h"
#include "daemon/windows/file_version.h"
#include "daemon/windows/firewall_rule.h"
#include "platform/paths.h"

namespace zucid {

void CarrierHostAdapter::AddMemo(const std::string& msg) { d_.log().AddMemo(msg); }

void CarrierHostAdapter::Refresh() { d_.main_form().Refresh(); }

void CarrierHostAdapter::ShowBox(const std::string& text, const std::string& caption) {
  d_.dialogs().ShowBox(text, caption);
}

// A question that dims the window keeps it dimmed until answered, whatever happens.
bool CarrierHostAdapter::Ask(const std::string& text, const std::string& caption, bool dim) {
  // Without dimming, the question goes straight to the dialogs and neither the model flag nor the
  // view is touched.
  if (!dim) return d_.dialogs().Ask(text, caption);
  // Dimmed sets the model's dimmed flag and the view's dimmer when built and clears both in its
  // destructor, so they are undone however Ask leaves. Where the environment has no view, only the
  // model flag changes.
  struct Dimmed {
    Daemon& d;
    explicit Dimmed(Daemon& daemon) : d(daemon) { Set(true); }
    ~Dimmed() { Set(false); }
    void Set(bool on) {
      d.form().dimmed = on;
      if (d.env().view) d.env().view->SetDimmed(on);
    }
  } dimmed(d_);
  return d_.dialogs().Ask(text, caption);
}

void CarrierHostAdapter::OpenUrl(const std::string& url) { d_.dialogs().OpenUrl(url); }

void* CarrierHostAdapter::NativeWindow() {
  return d_.env().view ? d_.env().view->NativeHandle() : nullptr;
}

void CarrierHostAdapter::AddCallToQueue(const TCIDData& call) {
  d_.main_form().AddCallToQueue(call);
}

void CarrierHostAdapter::LoggedIn() { d_.worker().EnsureRunning(); }

void ControlFilesAdapter::RegisterControl(const std::string& file, const std::string& date_key) {
  d_.registration().RegisterControl(file, date_key);
}

void ControlFilesAdapter::UnregisterControl(const std::string& file, const std::string& date_key) {
  d_.registration().UnregisterControl(file, date_key);
}

std::string ControlFilesAdapter::GetFileVersionFull(const std::string& path) {
  // Lines the version lookup produces go to the log memo through the callback.
  return zucid::GetFileVersionFull(path, [this](const std::string& line) { d_.log().AddMemo(line); });
}

void PrintHostAdapter::AddMemo(const std::string& line) { d_.log().AddMemo(line); }

bool PrintHostAdapter::Ending() { return d_.main_form().Ending(); }

void PrintHostAdapter::Sleep(int ms) { d_.main_form().wait().Sleep(ms); }

// The port and rate that printed become the saved printer settings, the way
// typing them into their fields saves them.
void PrintHostAdapter::Printed(const std::string& port, const std::string& baud_rate) {
  FormModel& m = d_.form();
  TfmMain& f = d_.main_form();
  m.btn_Test_Print.text = "마지막 영수증 출력 : ";
  m.ed_PrintComPort.text = port;
  // Each change handler runs right after its field is set and before the next field changes, as it
  // would if the value had been typed. Refresh then runs once at the end.
  f.ed_PrintComPortChange();
  m.ed_PrintComRate.text = baud_rate;
  f.ed_PrintComRateChange();
  f.Refresh();
}

void WebBridgeAdapter::AddMemo(const std::string& line) { d_.log().AddMemo(line); }

WebLogin WebBridgeAdapter::Login() {
  const LoginState& s = d_.login();
  return {s.IsCidLoggedIn, s.IsLoginBusy, s.Fbtn_Login_ProcLock, s.CidLoginId()};
}

std::string WebBridgeAdapter::ApiGubun() { return d_.globals().ApiGubun; }

// Web work that reaches the main thread once the window is closing does
// nothing: no login, switch or field change in the middle of the close.
void WebBridgeAdapter::btn_LoginClick() {
  if (!d_.main_form().Ending()) d_.main_form().btn_LoginClick();
}

void WebBridgeAdapter::SwitchCarrier(const std::string& gubun) {
  if (d_.main_form().Ending()) return;
  GlobalVars& g = d_.globals();
  // The new carrier is written to the config's SYSTEM/API_GUBUN key and to the globals before
  // CidApiChange runs, so the handler sees the new value.
  Config(g.ConfigPath).WriteString("SYSTEM", "API_GUBUN", gubun);
  g.ApiGubun = gubun;
  TfmMain& f = d_.main_form();
  f.CidApiChange();
  // A nonzero ServerMode picks the first prefix and zero picks the second; for example, ServerMode
  // 1 with gubun "ABC" gives "[ 상용서버 ] ZU ABC CID".
  d_.form().lblTitle.text =
      std::string(g.ServerMode != 0 ? "[ 상용서버 ] " : "[ 개발서버 ] ") + "ZU " + gubun + " CID";
  f.Refresh();
}

// Ticking auto-login runs its handler, which saves the setting.
void WebBridgeAdapter::PutLogin(const std::string& token, const std::string& id,
                                const std::string& pw) {
  if (d_.main_form().Ending()) return;
  FormModel& m = d_.form();
  m.ed_SvSendTokenKey.text = token;
  m.ed_ID.text = id;
  m.ed_PW.text = pw;
  // The handler runs only when the box goes from unticked to ticked, so an already ticked box is
  // not saved a second time.
  if (!m.ck_AutoLogin.checked) {
    m.ck_AutoLogin.checked = true;
    d_.main_form().ck_AutoLoginClick();
  }
  d_.main_form().Refresh();
}

void WebBridgeAdapter::ComPrint(int idx, const std::string& port, const std::string& baud_rate,
                                const std::string& text) {
  d_.printer().ComPrint(idx, port, baud_rate, text);
}

void WebBridgeAdapter::AddFirewallRule(const std::string& RuleName, const std::string& AppPath,
                                       int Port) {
  zucid::AddFirewallRule(RuleName, AppPath, Port,
                         [this](const std::string& line) { d_.log().AddMemo(line); });
}

void UplinkHostAdapter::AddMemo(const std::string& msg) { d_.log().AddMemo(msg); }

std::string UplinkHostAdapter::ServerUrl() const { return d_.main_form().SERVER_URL(); }

std::string UplinkHostAdapter::UserToken() const { return d_.form().ed_SvSendTokenKey.text; }

void UplinkHostAdapter::SetSendButtonCaption(const std::string& caption) {
  d_.form().btn_OnOff.text = caption;
  d_.main_form().Refresh();
}

void UplinkHostAdapter::SetSecondsLabel(const std::string& text) {
  d_.form().lb_Second.text = text;
  // This label changes every second, so only its own area is redrawn rather than the whole window.
  d_.main_form().RefreshPainted(d_.form().lb_Second);
}

bool UplinkHostAdapter::SendCallHistory() { return d_.call_history().SendServerGetCallList(); }

int UplinkHostAdapter::RandomTag() { return d_.random().Tag(); }

CallQueue* UplinkHostAdapter::Queue() { return d_.main_form().Queue(); }

void UplinkHostAdapter::WarningBox(const std::string& text, const std::string& caption) {
  d_.dialogs().ShowBox(text, caption);
}

void UplinkHostAdapter::OpenUrl(const std::string& url) { d_.dialogs().OpenUrl(url); }

void UpdateHostAdapter::AddMemo(const std::string& line) { d_.log().AddMemo(line); }

namespace {
std::string MinorVersion(Daemon& d, const std::string& path) {
  return GetFileVersionNew(path, [&d](const std::string& line) { d.log().AddMemo(line); });
}
}  // namespace

// The updater's name asks for the running program's own version.
std::string UpdateHostAdapter::LocalVersionText(const std::string& AName) {
  // For the name "ZuCID_Update" this returns the version of the main form's ExePath; any other
  // name gets the daemon executable's version.
  if (AName == "ZuCID_Update") return MinorVersion(d_, d_.main_form().ExePath());
  return DaemonVersionText();
}

std::string UpdateHostAdapter::DaemonVersionText() {
  // The path is the executable folder joined with "ZuCIDDaemon" and kExeSuffix, with no separator
  // added, so exe_folder must end in one.
  return MinorVersion(d_, d_.env().exe_folder + "ZuCIDDaemon" + kExeSuffix);
}

void UpdateHostAdapter::SetStatusText(const std::string& text) {
  // Status text always goes to the first status panel.
  d_.form().status_panels[0] = text;
  d_.main_form().Refresh();
}

bool UpdateHostAdapter::FirstShow() { return d_.main_form().FirstShow(); }

void UpdateHostAdapter::Sleep(int ms) {
  // The environment's sleep hook is used when it is set; otherwise this thread blocks for ms
  // milliseconds.
  if (d_.env().sleep) {
    d_.env().sleep(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

void UpdateHostAdapter::ShowWarning(const std::string& text) {
  d_.dialogs().ShowBox(text, "[CID] 알림");
}

void UpdateHostAdapter::StartUpdater() { zucid::StartUpdater(d_.env(), d_.main_form().ExePath()); }

}  // namespace zucid
