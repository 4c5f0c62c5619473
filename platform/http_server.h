// The daemon's own HTTP server, the one the point-of-sale page calls: fixed
// I/O threads (one unless asked for more) accept and read asynchronously,
// every reply closes its connection, and a request is bounded in header size,
// body size, time and the number of connections served at once. The handler
// runs on an I/O thread and must not wait; work that takes longer is handed on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zucid {

struct HttpServerOptions {
  std::uint16_t port = 0;  // 0: any free port
  // True: the IPv4 wildcard address and, where the system has IPv6, the IPv6
  // one. False: 127.0.0.1 only.
  bool all_interfaces = true;
  int io_threads = 1;
  std::size_t max_header_bytes = 8 * 1024;  // more: 431
  std::size_t max_body_bytes = 1024 * 1024;  // more: 413
  // A connection that has not delivered its whole request by then is closed.
  std::chrono::milliseconds request_timeout{10000};
  // Connections served at once; more wait in the listen backlog.
  int max_connections = 64;
};

class HttpServer {
 public:
  struct Request {
    std::string method;          // as sent, e.g. "POST"
    std::string target;          // path and query as sent
    std::string path;            // the target up to '?', not decoded
    std::string query;           // the target after '?', not decoded
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    std::string remote_address;  // the client's IP address, as text
  };

  struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };

  // Runs on an I/O thread; what it throws becomes a 500.
  using Handler = std::function<Response(const Request&)>;

  // Listens at once; throws std::runtime_error when the port cannot be had.
  HttpServer(const HttpServerOptions& options, Handler handler);
  // Closes the listening sockets and every connection, and waits for the
  // I/O threads.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // Also listening on the IPv6 wildcard address.
  bool ipv6() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zucid
