// The server send worker: a thread that ticks about once a second and has the
// main thread post up to 100 queued call records as one batch to the web
// server's call.asp, putting the batch back when the post fails and holding
// back after the server answered with an error.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "daemon/carrier/login_state.h"
#include "daemon/core/call_queue.h"
#include "daemon/core/global_vars.h"
#include "daemon/uplink/server_post.h"
#include "platform/main_loop.h"

namespace zucid {

// What the worker needs from the window. Every call is made on the main thread.
class UplinkHost {
 public:
  virtual ~UplinkHost() = default;
  virtual void AddMemo(const std::string& msg) = 0;
  virtual std::string ServerUrl() const = 0;  // SERVER_URL, ending in "/" or empty
  virtual std::string UserToken() const = 0;  // the token field's text
  virtual void SetSendButtonCaption(const std::string& caption) = 0;  // btn_OnOff
  virtual void SetSecondsLabel(const std::string& text) = 0;          // lb_Second
  // The once-per-run call-history upload; true when it is done for this run.
  virtual bool SendCallHistory() = 0;
  // The tag of one piece of work's log lines, 1000 to 9998.
  virtual int RandomTag() = 0;
  // CallQueue; null once the window freed it.
  virtual CallQueue* Queue() = 0;
};

class ServerSendWorker {
 public:
  // Tests reach the private state through this peer.
  friend struct UplinkTestPeer;
  static constexpr std::size_t kBatchSize = 100;
  static constexpr int kCycleTicks = 60;

  ServerSendWorker(MainLoop& loop, const GlobalVars& g, const LoginState& login, UplinkHost& host);
  // Asks a running worker to end and waits for it, keeping the main thread's
  // work flowing meanwhile when called there.
  ~ServerSendWorker();
  ServerSendWorker(const ServerSendWorker&) = delete;
  ServerSendWorker& operator=(const ServerSendWorker&) = delete;

  // btn_OnOffClick: starts a worker, or asks the running one to stop. Any thread.
  void btn_OnOffClick();
  // Starts a worker unless one runs (a login succeeded). Any thread.
  void EnsureRunning();
  // Asks a running worker to end; false when none runs.
  bool RequestStop();
  // One batch upload; main thread. True when the batch was posted or dropped
  // by design (no address or no token), false otherwise.
  bool ProcessServerQueue();
  // ProcessServerQueue is running (isProc_Send_Queue).
  bool Busy() const { return isProc_Send_Queue; }
  // After the server answered with an error the worker holds back; when the
  // server answers the probe again, sending resumes. Main thread.
  void ResumeIfServerAnswers(bool log_it);

  ServerSendStatus& status() { return status_; }

  // The tick; one second in the daemon, shorter in tests.
  void set_tick(std::chrono::milliseconds tick) { tick_ = tick; }
  // Workers whose bodies are running right now (never more than one).
  int running_bodies() const { return shared_->running_bodies; }

 private:
  struct Shared {
    std::atomic<bool> terminate{false};
    std::atomic<int> running_bodies{0};
    std::mutex mu;  // only for waking a sleeping worker at termination
    std::condition_variable wake;
  };
  struct Run {
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  void Body(Run* run);
  void OnMain(MainLoop::Task task);
  void ReapFinished();
  void LogLine(const std::string& line) { host_.AddMemo(line); }

  MainLoop& loop_;
  const GlobalVars& g_;
  const LoginState& login_;
  UplinkHost& host_;
  ServerSendStatus status_;
  bool isProc_Send_Queue = false;
  std::chrono::milliseconds tick_{1000};
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::mutex runs_mu_;
  std::list<std::unique_ptr<Run>> runs_;
};

}  // namespace zucid
