// A small HTTP/1.1 server on 127.0.0.1 for the daemon's local endpoints and
// the simulated carrier's control channel. Sockets are served by one I/O
// thread; each request's handler runs on a thread of its own, so a handler
// that waits (for the main thread, say) holds up no other connection.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zucid {

class LoopbackHttpServer {
 public:
  struct Request {
    std::string method;  // as sent, e.g. "POST"
    std::string target;  // path and query as sent
    std::string path;    // the target up to '?', not decoded
    // Query parameters percent-decoded ('+' is a space); the last of a name wins.
    std::map<std::string, std::string> query;
    // Names lower-cased; repeated fields joined with ", ".
    std::map<std::string, std::string> headers;
    std::string body;
  };

  struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Close the connection without answering (for stand-ins of broken servers).
    bool hang_up = false;
  };

  // Called on a thread of its own per request; may throw (the client then
  // gets a 500).
  using Handler = std::function<Response(const Request&)>;

  // Listens on 127.0.0.1:`port` (0: any free port). Throws std::runtime_error
  // when the port cannot be had.
  LoopbackHttpServer(std::uint16_t port, Handler handler);
  // Stops listening, drops the connections and waits for the handlers that
  // are still running; a handler must not wait for the thread destroying it.
  ~LoopbackHttpServer();

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Percent-decodes a query component; '+' is a space, a bad escape stays as is.
std::string DecodeQueryComponent(const std::string& text);
// The parameters of a query string ("a=1&b=x+y"), decoded; the last of a name wins.
std::map<std::string, std::string> DecodeQuery(std::string_view query);

}  // namespace zucid
