// A stand-in for the maker's web server: a real HTTP server on loopback that
// serves "call.asp" and "callall.asp" under /api/cid/, records every request
// and answers as it is told. Runs in-process (tests, both builds) or as the
// program zucid_web_server (the demo).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zucid::tools {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent, e.g. /api/cid/call.asp?apiKey=abc
  std::string path;    // without the query
  std::map<std::string, std::string> query;    // decoded
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct Answer {
  enum class Kind {
    kOk,       // 200 with `body` (default {"result":"ok"})
    kError,    // `status` with {"errorCode":..,"errorBody":..} or `body` when set
    kSlow,     // like kOk after `delay`
    kNoReply,  // accepts and reads the request, then closes without answering
  };
  Kind kind = Kind::kOk;
  int status = 200;
  std::string error_code;
  std::string error_body;
  std::string body;  // replaces the generated body when not empty
  std::chrono::milliseconds delay{0};
};

// What a control handler answers: a status and a JSON body.
struct ControlReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
};

class StandInWebServer {
 public:
  // Listens on 127.0.0.1:`port` (0: any free port) and serves on its own thread.
  explicit StandInWebServer(std::uint16_t port = 0);
  ~StandInWebServer();
  StandInWebServer(const StandInWebServer&) = delete;
  StandInWebServer& operator=(const StandInWebServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>/api/cid/"
  std::string base_url() const;

  // How posts to the two endpoints are answered from now on. Any other path
  // gets 404 (a GET of an endpoint is answered like a post, for probes).
  void SetAnswer(const Answer& answer);
  // Every request so far (probes included), oldest first.
  std::vector<RecordedRequest> Requests() const;
  // Only the POSTs to `endpoint` ("call.asp" or "callall.asp").
  std::vector<RecordedRequest> Posts(const std::string& endpoint) const;
  void ClearRequests();
  // Waits until at least `count` POSTs reached `endpoint`; false on time-out.
  bool WaitForPosts(const std::string& endpoint, std::size_t count,
                    std::chrono::milliseconds timeout) const;

  // Requests whose path starts with `prefix` go to `handler` instead, on the
  // server's thread, and are not recorded. The handler may call the methods
  // above. Lets the demo program steer the server over HTTP and serve the
  // sample point-of-sale page. One handler per prefix; the first set that
  // matches wins.
  using ControlHandler = std::function<ControlReply(const RecordedRequest&)>;
  void SetControlHandler(const std::string& prefix, ControlHandler handler);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zucid::tools
