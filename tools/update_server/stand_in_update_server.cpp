/*
 * Wraps a LoopbackHttpServer whose only handler is Impl::Answer. Each request is logged under the
 * mutex, and the mode and delay are copied in that same lock, so SetMode and SetDelay from another
 * thread affect only later requests and never a half-read state. In kServe mode, a GET or HEAD
 * whose path passes SafePath is answered with the bytes of folder plus path; anything else gets
 * 404. The Impl is held on the heap, so the raw pointer the handler lambda captures keeps pointing
 * at it for the server's whole life.
 */
#include "tools/update_server/stand_in_update_server.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/loopback_http_server.h"

namespace zucid::tools {
namespace {

using Request = LoopbackHttpServer::Request;
using Response = LoopbackHttpServer::Response;

Response NotFound() {
  return {404, {{"Content-Type", "text/plain"}}, "not found"};
}

// No "..", no backslash: only what lies below the folder.
bool SafePath(const std::string& path) {
  // Any "..", even inside a name such as a..b, is refused. The path must also start with '/', so
  // appending it to folder cannot step up through parent directories.
  return !path.empty() && path[0] == '/' && path.find("..") == std::string::npos &&
         path.find('\\') == std::string::npos;
}

}  // namespace

struct StandInUpdateServer::Impl {
  std::string folder;
  mutable std::mutex mu;
  Mode mode = Mode::kServe;
  std::chrono::milliseconds delay{0};
  std::vector<std::string> requests;
  std::vector<std::string> requests_with_method;
  // Declared last, so it is destroyed before the fields that Answer reads.
  std::unique_ptr<LoopbackHttpServer> server;

  Response Answer(const Request& r) {
    Mode m;
    std::chrono::milliseconds wait;
    {
      std::lock_guard<std::mutex> lock(mu);
      requests.push_back(r.target);
      requests_with_method.push_back(r.method + " " + r.target);
      m = mode;
      wait = delay;
    }
    // The sleep runs after the lock is released, so Requests, SetMode and other requests are not
    // held up while an answer waits.
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    Response hang_up;
    hang_up.hang_up = true;
    if (m == Mode::kHangUp) return hang_up;
    // A HEAD gets the GET's head (the server leaves the body out).
    if (m == Mode::kNotFound || (r.method != "GET" && r.method != "HEAD") || !SafePath(r.path))
      return NotFound();
    // A path that names a directory or a missing file fails here or yields no body stream, and
    // gets 404.
    std::ifstream file(folder + r.path, std::ios::binary);
    if (!file) return NotFound();
    std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return {200, {{"Content-Type", "application/octet-stream"}}, std::move(body)};
  }
};

StandInUpdateServer::StandInUpdateServer(std::string folder, std::uint16_t port)
    : impl_(std::make_unique<Impl>()) {
  impl_->folder = std::move(folder);
  impl_->server = std::make_unique<LoopbackHttpServer>(
      port, [impl = impl_.get()](const Request& r) { return impl->Answer(r); });
}

StandInUpdateServer::~StandInUpdateServer() { impl_->server.reset(); }

std::uint16_t StandInUpdateServer::port() const { return impl_->server->port(); }

std::string StandInUpdateServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

void StandInUpdateServer::SetMode(Mode mode) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->mode = mode;
}

void StandInUpdateServer::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->delay = delay;
}

std::vector<std::string> StandInUpdateServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

std::vector<std::string> StandInUpdateServer::RequestsWithMethod() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests_with_method;
}

}  // namespace zucid::tools
