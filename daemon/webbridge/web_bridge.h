// The local web bridge: the HTTP server the point-of-sale page calls on this
// PC. "/start" hands the daemon the shop's login and makes it log in (or out),
// "/print" prints a receipt; both answer at once, and the work runs after the
// reply, on the main thread. Commands are taken only from the page's two
// origins or from no web site at all (curl, a local tool, the address bar).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/cid_seq.h"
#include "daemon/core/random_source.h"
#include "platform/http_server.h"
#include "platform/main_loop.h"

namespace zucid {

// The login as the bridge polls it.
struct WebLogin {
  bool IsCidLoggedIn = false;
  bool IsLoginBusy = false;
  bool Fbtn_Login_ProcLock = false;
  std::string CidLoginId;
};

// What the bridge needs from the rest of the daemon.
class WebBridgeHost {
 public:
  virtual ~WebBridgeHost() = default;
  // Any thread.
  virtual void AddMemo(const std::string& line) = 0;
  virtual WebLogin Login() = 0;
  // Main thread only.
  virtual std::string ApiGubun() = 0;
  virtual void btn_LoginClick() = 0;
  // The carrier switch: API_GUBUN in Config.ini, ApiGubun, the carrier's
  // control (CidApiChange) and the window's title.
  virtual void SwitchCarrier(const std::string& gubun) = 0;
  // The three login fields; auto-login ticked through its own handler.
  virtual void PutLogin(const std::string& token, const std::string& id,
                        const std::string& pw) = 0;
  virtual void ComPrint(int idx, const std::string& port, const std::string& baud_rate,
                        const std::string& text) = 0;
  // Lets `Port` in through the firewall for `AppPath`; reports its own
  // failures and never throws.
  virtual void AddFirewallRule(const std::string& RuleName, const std::string& AppPath,
                               int Port) = 0;
};

struct WebBridgeSettings {
  std::string config_path;                   // Config.ini, for SYSTEM/Port
  std::vector<std::string> allowed_origins;  // the page's two origins
  std::string exe_path;                      // the daemon's executable, for the firewall rule
  // One is plenty for a page's few requests (handlers never wait), and every
  // thread costs the shop's PC memory all day.
  int io_threads = 1;
};

class WebBridge {
 public:
  static constexpr int kFallbackPort = 58289;
  static constexpr const char* kFirewallRuleName = "_ZuCIDDaemon";
  static constexpr const char* kServerSoftware = "VoZazOvaver/1.0";
  // The web login task's waits, in passes of kPassMs.
  static constexpr int kWaitPasses = 300;
  static constexpr int kPassMs = 100;

  WebBridge(MainLoop& loop, WebBridgeHost& host, CidSeqSlot& cid_seq, RandomSource& random,
            WebBridgeSettings settings);
  // Stops the server and ends the web login tasks still waiting.
  ~WebBridge();
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  // Starts the server on the port of Config.ini (restarting it when it
  // runs); `APort` stands when the file cannot be read. Main thread.
  bool LocalHTTPServer(int APort);
  // Stops the server, dropping open connections. Main thread.
  void LocalHTTPServerDisconnect();

  bool Active() const { return server_ != nullptr; }
  int DefaultPort() const { return DefaultPort_; }
  // The port listened on; 0 when stopped.
  std::uint16_t ListeningPort() const;

  // The server's two handlers: GET, HEAD and POST go to the first, every
  // other method to the second.
  HttpServer::Response IdHTTPServerCommandGet(const HttpServer::Request& r);
  HttpServer::Response IdHTTPServerCommandOther(const HttpServer::Request& r);

  // Web login tasks started and not yet ended.
  int RunningTasks();

 private:
  struct Command;

  HttpServer::Response Handle(const HttpServer::Request& r);
  bool AllowedOrigin(const std::string& origin) const;
  // Why a command request must be refused, or empty.
  std::string Refusal(const HttpServer::Request& r) const;
  HttpServer::Response Start(const HttpServer::Request& r);
  HttpServer::Response Print(const HttpServer::Request& r);
  void WebLoginTask(const std::shared_ptr<Command>& c);
  void WebLogoutStep(const Command& c);

  // On the main thread, waiting for it; false when the bridge or the main
  // loop is ending (the task then ends too).
  bool OnMain(const std::function<void()>& fn);
  // Posted to the main thread; dropped when the bridge is gone by then.
  void PostToMain(std::function<void()> fn);
  // A pause of a task; false when the bridge is ending.
  bool Pause(int ms);
  void StartTask(std::function<void()> fn);

  MainLoop& loop_;
  WebBridgeHost& host_;
  CidSeqSlot& cid_seq_;
  RandomSource& random_;
  const WebBridgeSettings settings_;
  int DefaultPort_ = 0;
  std::unique_ptr<HttpServer> server_;
  // Checked by posted work on the main thread, where the bridge also ends.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  std::mutex tasks_mu_;
  std::condition_variable tasks_cv_;
  bool stopping_ = false;
  std::list<Task> tasks_;
};

// "<idx> " and the line: the tag of one request's log lines.
std::string Tagged(int idx, const std::string& line);

}  // namespace zucid
