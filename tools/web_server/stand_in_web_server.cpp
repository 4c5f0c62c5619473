// All of Beast lives in this one file: it is by far the slowest thing to
// compile, the cross build most of all.
#include "tools/web_server/stand_in_web_server.h"
#include "platform/http_fields.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/loopback_http_server.h"

namespace zucid::tools {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

// Largest request body the parser accepts. A bigger body makes async_read fail, and the session
// hangs up without answering.
constexpr std::size_t kMaxBody = 16 * 1024 * 1024;
constexpr char kEndpointRoot[] = "/api/cid/";

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Splits the target at its first '?'. The path is everything before it, or the whole target when
// there is no '?'. A query is decoded only when present, so /a?x=1 gives path /a and one query
// entry.
RecordedRequest Record(const http::request<http::string_body>& req) {
  RecordedRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos)
    r.query = zucid::DecodeQuery(std::string_view(r.target).substr(q + 1));
  r.headers = zucid::LowerCaseHeaders(req);
  r.body = req.body();
  return r;
}

// Exact match only, with the method not checked: a trailing slash or a change of case gives 404.
bool IsEndpoint(const std::string& path) {
  return path == std::string(kEndpointRoot) + "call.asp" ||
         path == std::string(kEndpointRoot) + "callall.asp";
}

// What to do with one request.
struct Reply {
  // kAnswerLater writes the prepared response only after delay has run out on the session's timer.
  enum class Action { kAnswer, kAnswerLater, kHangUp };
  Action action = Action::kAnswer;
  int status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
  std::chrono::milliseconds delay{0};
};

}  // namespace

// State shared by the io thread and by callers. mu guards answer, requests and controls, and
// posted is signalled each time a request is recorded, so WaitForPosts can count again.
struct StandInWebServer::Impl {
  class Session;

  // Only the one thread started in the constructor runs this context, so session handlers never
  // run at the same time as each other.
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable posted;
  Answer answer;
  std::vector<RecordedRequest> requests;
  std::vector<std::pair<std::string, ControlHandler>> controls;  // by path prefix

  void Accept();
  Reply Decide(const RecordedRequest& r);
};

// One connection. Every async call captures shared_from_this, so the session lives while a handler
// of its own is pending and is freed once the chain ends after HangUp.
class StandInWebServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

  void Read() {
    // A fresh parser for each request, since a request_parser holds one message. buffer_ carries
    // over any bytes already read of a following request.
    parser_.emplace();
    parser_->body_limit(kMaxBody);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->OnRead(ec); });
  }

 private:
  void OnRead(error_code ec) {
    if (ec) return HangUp();
    auto req = parser_->release();
    Reply reply = server_.Decide(Record(req));
    if (reply.action == Reply::Action::kHangUp) return HangUp();

    response_ = {};
    response_.version(req.version());
    response_.result(static_cast<unsigned>(reply.status));
    response_.set(http::field::content_type, reply.content_type);
    // The response keeps the connection open only if the request asked for it. Write checks
    // need_eof to decide between closing and reading again.
    response_.keep_alive(req.keep_alive());
    response_.body() = std::move(reply.body);
    response_.prepare_payload();
    if (reply.action == Reply::Action::kAnswerLater) {
      timer_.expires_after(reply.delay);
      timer_.async_wait([self = shared_from_this()](error_code ec) {
        // A failed wait hangs up instead of writing the response.
        if (ec) return self->HangUp();
        self->Write();
      });
    } else {
      Write();
    }
  }

  void Write() {
    http::async_write(socket_, response_, [self = shared_from_this()](error_code ec, std::size_t) {
      // need_eof is true when the response is not keep-alive, so the connection is closed.
      // Otherwise the session goes back to reading the next request on the same socket.
      if (ec || self->response_.need_eof()) return self->HangUp();
      self->Read();
    });
  }

  void HangUp() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  Impl& server_;
  tcp::socket socket_;
  net::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
};

void StandInWebServer::Impl::Accept() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
    // operation_aborted means the acceptor was closed, so the loop ends. Any other accept error is
    // skipped, and accepting continues.
    if (ec == net::error::operation_aborted) return;
    if (!ec) std::make_shared<Session>(*this, std::move(socket))->Read();
    Accept();
  });
}

// Uses the first control whose prefix starts the path. A controlled request is not recorded, and
// its handler runs after the lock is released, because the handler may call Requests,
// ClearRequests or SetAnswer, which take mu again. Otherwise the request is recorded and the
// answer copied under that same lock, so a concurrent SetAnswer applies either wholly or not at
// all.
Reply StandInWebServer::Impl::Decide(const RecordedRequest& r) {
  ControlHandler handler;
  Answer a;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& [prefix, control] : controls) {
      // rfind(prefix, 0) == 0 tests for a prefix. Empty prefixes are skipped, since they would
      // match every path.
      if (!prefix.empty() && r.path.rfind(prefix, 0) == 0) {
        handler = control;
        break;
      }
    }
    if (!handler) {
      requests.push_back(r);
      posted.notify_all();
      a = answer;
    }
  }
  Reply reply;
  if (handler) {
    ControlReply c = handler(r);
    reply.status = c.status;
    reply.body = std::move(c.body);
    reply.content_type = std::move(c.content_type);
    return reply;
  }
  // Other paths are still recorded above, but get 404 whatever the answer kind.
  if (!IsEndpoint(r.path)) {
    reply.status = 404;
    reply.body = R"({"errorCode":"404","errorBody":"not found"})";
    return reply;
  }
  switch (a.kind) {
    case Answer::Kind::kOk:
    case Answer::Kind::kSlow:
      // kOk and kSlow share the body; kSlow only adds the timed wait before writing.
      reply.body = a.body.empty() ? R"({"result":"ok"})" : a.body;
      if (a.kind == Answer::Kind::kSlow) {
        reply.action = Reply::Action::kAnswerLater;
        reply.delay = a.delay;
      }
      break;
    case Answer::Kind::kError:
      reply.status = a.status;
      // With error_code E01 and error_body "bad key", the generated body is
      // {"errorCode":"E01","errorBody":"bad key"}.
      reply.body = !a.body.empty() ? a.body
                                   : "{\"errorCode\":" + JsonString(a.error_code) +
                                         ",\"errorBody\":" + JsonString(a.error_body) + "}";
      break;
    case Answer::Kind::kNoReply:
      reply.action = Reply::Action::kHangUp;
      break;
  }
  return reply;
}

// Open, bind, listen and the first Accept all happen before the thread starts, so port is known
// when the constructor returns. A failing Asio call here throws boost::system::system_error.
StandInWebServer::StandInWebServer(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  tcp::endpoint where(net::ip::make_address_v4("127.0.0.1"), port);
  impl_->acceptor.open(where.protocol());
#ifndef _WIN32
  // On Windows this option would let two servers share a port; elsewhere it
  // only allows a quick restart of the demo on the same port.
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
#endif
  impl_->acceptor.bind(where);
  impl_->acceptor.listen();
  // With port 0 the system picks a free port, and local_endpoint reports which one.
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->Accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

StandInWebServer::~StandInWebServer() {
  // Stopping abandons whatever is pending (a slow answer's timer too); the
  // sessions are freed with their handlers when the io_context goes.
  impl_->ioc.stop();
  // Joining after stop ensures no handler still touches impl_ when its members are destroyed.
  impl_->thread.join();
}

std::uint16_t StandInWebServer::port() const { return impl_->port; }

std::string StandInWebServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + kEndpointRoot;
}

void StandInWebServer::SetAnswer(const Answer& answer) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->answer = answer;
}

std::vector<RecordedRequest> StandInWebServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

// endpoint is appended to /api/cid/ as given, so "call.asp" matches but "/call.asp" does not.
std::vector<RecordedRequest> StandInWebServer::Posts(const std::string& endpoint) const {
  const std::string path = kEndpointRoot + endpoint;
  std::vector<RecordedRequest> out;
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (const auto& r : impl_->requests) {
    if (r.method == "POST" && r.path == path) out.push_back(r);
  }
  return out;
}

void StandInWebServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->requests.clear();
}

// Counts the matching POSTs at once, then again after each notify from Decide. Returns true as
// soon as count is reached (at once when count is 0), and false if timeout passes first. A
// ClearRequests during the wait lowers the count.
bool StandInWebServer::WaitForPosts(const std::string& endpoint, std::size_t count,
                                    std::chrono::milliseconds timeout) const {
  const std::string path = kEndpointRoot + endpoint;
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->posted.wait_for(lock, timeout, [&] {
    auto n = std::count_if(impl_->requests.begin(), impl_->requests.end(),
                           [&](const auto& r) { return r.method == "POST" && r.path == path; });
    return static_cast<std::size_t>(n) >= count;
  });
}

// Appends. An earlier prefix that also matches keeps winning, so setting the same prefix twice
// leaves the first handler in force.
void StandInWebServer::SetControlHandler(const std::string& prefix, ControlHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->controls.emplace_back(prefix, std::move(handler));
}

}  // namespace zucid::tools
