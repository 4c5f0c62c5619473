// The rooms' host interfaces as the window answers them: each adapter writes
// the form model, shows boxes, or hands over to another room.
#pragma once

#include <string>

#include "daemon/carrier/carrier_host.h"
#include "daemon/printing/receipt_printer.h"
#include "daemon/uplink/call_history.h"
#include "daemon/uplink/server_send.h"
#include "daemon/update/update_check.h"
#include "daemon/webbridge/web_bridge.h"

namespace zucid {

// Adapters that each implement one or two host interfaces for a subsystem and hold nothing but a
// reference to the Daemon they were built with, so every call a subsystem makes through its host
// interface lands on that one Daemon. The subsystem sees only its own interface, and the adapter
// alone knows the Daemon. Since `d_` is a reference, a Daemon must outlive every adapter made from
// it, and an adapter cannot be pointed at another Daemon after construction.
class Daemon;

// The carrier subsystem's host: memo lines, redraws, message and question boxes, opening links,
// the native window handle, queuing a call and the logged-in notice all go through the one Daemon.
class CarrierHostAdapter final : public CarrierHost {
 public:
  explicit CarrierHostAdapter(Daemon& d) : d_(d) {}
  void AddMemo(const std::string& msg) override;
  void Refresh() override;
  void ShowBox(const std::string& text, const std::string& caption) override;
  bool Ask(const std::string& text, const std::string& caption, bool dim) override;
  void OpenUrl(const std::string& url) override;
  void* NativeWindow() override;
  void AddCallToQueue(const TCIDData& call) override;
  void LoggedIn() override;

 private:
  Daemon& d_;
};

// Registers and unregisters control files keyed by file and date key, and reads full file
// versions, on behalf of the Daemon.
class ControlFilesAdapter final : public ControlFiles {
 public:
  explicit ControlFilesAdapter(Daemon& d) : d_(d) {}
  void RegisterControl(const std::string& file, const std::string& date_key) override;
  void UnregisterControl(const std::string& file, const std::string& date_key) override;
  std::string GetFileVersionFull(const std::string& path) override;

 private:
  Daemon& d_;
};

// The printer's host: `Ending` and `Sleep` let a print loop notice shutdown and pause, and
// `Printed` reports the port and baud rate that were used.
class PrintHostAdapter final : public PrintHost {
 public:
  explicit PrintHostAdapter(Daemon& d) : d_(d) {}
  void AddMemo(const std::string& line) override;
  bool Ending() override;
  void Sleep(int ms) override;
  void Printed(const std::string& port, const std::string& baud_rate) override;

 private:
  Daemon& d_;
};

// The local web bridge's host: login data, carrier switching, saving a login, COM printing and
// firewall rules are all answered by the Daemon.
class WebBridgeAdapter final : public WebBridgeHost {
 public:
  explicit WebBridgeAdapter(Daemon& d) : d_(d) {}
  void AddMemo(const std::string& line) override;
  WebLogin Login() override;
  std::string ApiGubun() override;
  void btn_LoginClick() override;
  void SwitchCarrier(const std::string& gubun) override;
  void PutLogin(const std::string& token, const std::string& id, const std::string& pw) override;
  void ComPrint(int idx, const std::string& port, const std::string& baud_rate,
                const std::string& text) override;
  void AddFirewallRule(const std::string& RuleName, const std::string& AppPath,
                       int Port) override;

 private:
  Daemon& d_;
};

// The update checker's host: version texts, status text, first-show state, pauses, warnings and
// starting the updater.
class UpdateHostAdapter final : public UpdateHost {
 public:
  explicit UpdateHostAdapter(Daemon& d) : d_(d) {}
  void AddMemo(const std::string& line) override;
  std::string LocalVersionText(const std::string& AName) override;
  std::string DaemonVersionText() override;
  void SetStatusText(const std::string& text) override;
  bool FirstShow() override;
  void Sleep(int ms) override;
  void ShowWarning(const std::string& text) override;
  void StartUpdater() override;

 private:
  Daemon& d_;
};

// One object serves as both the uplink's host and the call history's host, so both subsystems
// share the same Daemon reference.
class UplinkHostAdapter final : public UplinkHost, public CallHistoryHost {
 public:
  explicit UplinkHostAdapter(Daemon& d) : d_(d) {}
  // UplinkHost
  void AddMemo(const std::string& msg) override;
  std::string ServerUrl() const override;
  std::string UserToken() const override;
  void SetSendButtonCaption(const std::string& caption) override;
  void SetSecondsLabel(const std::string& text) override;
  bool SendCallHistory() override;
  int RandomTag() override;
  CallQueue* Queue() override;
  // CallHistoryHost
  void WarningBox(const std::string& text, const std::string& caption) override;
  void OpenUrl(const std::string& url) override;

 private:
  Daemon& d_;
};

}  // namespace zucid
