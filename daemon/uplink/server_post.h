// The step both uploads end with: is the web server there, post the body with
// the shop's token, keep count of the server's error answers.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace zucid {

struct HttpResponse;

// The send worker's state and the count of the server's error answers, under
// ServerSendLock. Every access holds the lock, never across a wait.
class ServerSendStatus {
 public:
  // Tests reach the private state through this peer.
  friend struct UplinkTestPeer;
  int State() const;
  bool StopRequested() const;
  std::int64_t ErrCnt() const;
  void ResetErrCnt();
  // One more error answer; the new count.
  std::int64_t CountError();

 private:
  friend class ServerSendWorker;
  mutable std::mutex ServerSendLock;
  int ServerSendState = 0;
  bool ServerSendStopRequested = false;
  std::int64_t ErrCnt_ = 0;
};

// " | Code=<status> | Text=<errorCode> | Msg=<errorBody>" of a server's error
// answer; Text falls back to the status text when the body is not a JSON object.
std::string ServerErrorDetail(const HttpResponse& response);

enum class PostOutcome {
  kPosted,    // the server answered 200
  kFailed,    // an error answer, or no server reachable: the data stays
  kNoServer,  // no server address or no token: dropped by design
};

struct ServerPost {
  std::string base_url;  // SERVER_URL, ending in "/" or empty
  std::string token;     // the shop's token
  std::string file;      // "call.asp", "callall.asp"
  std::string what;      // the data's name in the log: "데이터큐", "CallList"
  std::string body;
  bool dev = false;      // development server: the URL is logged
  std::string prefix;    // "<tag> " of the piece of work's lines
};

// Probes `file`, then posts; 200 resets ErrCnt, any other answer counts one.
// Logs the URL (development server), the error answer and an unreachable server.
PostOutcome PostToServer(const ServerPost& post, ServerSendStatus& status,
                         const std::function<void(const std::string&)>& log);

}  // namespace zucid
