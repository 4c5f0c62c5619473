// All of Beast for the daemon lives in this one file: it is slow to compile.
#include "platform/loopback_http_server.h"
#include "platform/http_fields.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>


namespace zucid {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

// A body past this limit makes the parser fail the read, and OnRead then hangs up without
// answering.
constexpr std::size_t kMaxBody = 8 * 1024 * 1024;

// Returns -1 for a non-hex character so callers can test the result with >= 0.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits the target at its first '?'. With no '?', substr(0, npos) keeps the whole target as the
// path and the query stays empty: "/a?x=1" gives path "/a" and query {x: "1"}.
LoopbackHttpServer::Request ToRequest(const http::request<http::string_body>& req) {
  LoopbackHttpServer::Request r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = DecodeQuery(std::string_view(r.target).substr(q + 1));
  r.headers = LowerCaseHeaders(req);
  r.body = req.body();
  return r;
}

}  // namespace

std::string DecodeQueryComponent(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  // Decoding is a single pass, so "%2B" becomes '+' and never a space.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 &&
               HexValue(s[i + 2]) >= 0) {
      // "%41" has size 3: at i = 0, 2 < 3 holds and 4*16+1 gives 'A'. A short "%4" fails the test
      // and is copied as is.
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> DecodeQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Without a further '&', the rest becomes empty and the loop ends after this pair.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs, as from "a=1&&b=2", add nothing.
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string name = DecodeQueryComponent(std::string(pair.substr(0, eq)));
    // A name without '=' maps to "". A repeated name overwrites, so "a=1&a=2" gives a=2.
    out[name] =
        eq == std::string_view::npos ? "" : DecodeQueryComponent(std::string(pair.substr(eq + 1)));
  }
  return out;
}

struct LoopbackHttpServer::Impl {
  class Session;

  explicit Impl(Handler h) : handler(std::move(h)) {}

  void Accept();
  // Runs the handler on a thread of its own; its answer goes back through the
  // I/O thread.
  void Dispatch(std::shared_ptr<Session> session, Request request);

  // The hint of 1 matches the single thread that runs the context, so every socket operation
  // happens on io_thread.
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  Handler handler;
  std::thread io_thread;

  // The handler threads are joined, never left to run on: a thread still
  // ending when its server (or the whole process) goes would touch what is
  // already freed. A finished one is joined at the next request.
  struct HandlerThread {
    std::thread thread;
    // Shared with the handler's own thread so Dispatch can poll the flag under mu without touching
    // the thread object.
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  };
  // Guards handlers and stopping, which Dispatch and the destructor reach from different threads.
  std::mutex mu;
  std::list<HandlerThread> handlers;
  bool stopping = false;
};

class LoopbackHttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {}

  void Read() {
    // A fresh parser per request: release() empties the old one, and the limit has to be set
    // before reading.
    parser_.emplace();
    parser_->body_limit(kMaxBody);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->OnRead(ec); });
  }

  // Runs on the I/O thread, posted there by the handler's thread.
  void Write(const Response& answer) {
    if (answer.hang_up) return HangUp();
    response_ = {};
    response_.version(version_);
    response_.result(static_cast<unsigned>(answer.status));
    for (const auto& [name, value] : answer.headers) response_.insert(name, value);
    response_.keep_alive(keep_alive_);
    if (head_) {
      // The head a GET would get, its Content-Length included, without the body.
      response_.content_length(answer.body.size());
    } else {
      response_.body() = answer.body;
      response_.prepare_payload();
    }
    http::async_write(socket_, response_, [self = shared_from_this()](error_code ec, std::size_t) {
      // need_eof holds when keep-alive is off; otherwise the same connection waits for its next
      // request.
      if (ec || self->response_.need_eof()) return self->HangUp();
      self->Read();
    });
  }

 private:
  void OnRead(error_code ec) {
    if (ec) return HangUp();
    auto req = parser_->release();
    version_ = req.version();
    keep_alive_ = req.keep_alive();
    head_ = req.method() == http::verb::head;
    // The shared_ptr passed on keeps the session alive while its handler runs, until the answer is
    // written.
    server_.Dispatch(shared_from_this(), ToRequest(req));
  }

  // Errors are ignored; the session is freed once no pending operation or handler holds it.
  void HangUp() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  Impl& server_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool head_ = false;
};

void LoopbackHttpServer::Impl::Accept() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
    // An aborted accept means the acceptor is going, so no new accept is armed; other errors just
    // wait for the next client.
    if (ec == net::error::operation_aborted) return;
    if (!ec) std::make_shared<Session>(*this, std::move(socket))->Read();
    Accept();
  });
}

void LoopbackHttpServer::Impl::Dispatch(std::shared_ptr<Session> session, Request request) {
  std::lock_guard<std::mutex> lock(mu);
  if (stopping) return;  // the session is dropped, closing its socket
  for (auto it = handlers.begin(); it != handlers.end();) {
    if (*it->finished) {
      it->thread.join();  // returns at once: the thread has ended
      it = handlers.erase(it);
    } else {
      ++it;
    }
  }
  // The entry goes into the list first so the thread object lives there; the lambda takes its own
  // copy of the flag, which outlives the entry.
  HandlerThread& h = handlers.emplace_back();
  h.thread = std::thread([this, finished = h.finished, session = std::move(session),
                          request = std::move(request)]() mutable {
    Response answer;
    try {
      answer = handler(request);
    } catch (const std::exception& e) {
      answer = {500, {{"Content-Type", "text/plain; charset=utf-8"}}, e.what()};
    } catch (...) {
      answer = {500, {{"Content-Type", "text/plain; charset=utf-8"}}, "internal error"};
    }
    // Posting makes Write run on the I/O thread, serialised with the session's reads. The flag is
    // set only after the post, so the join at a later Dispatch returns at once.
    net::post(ioc, [owner = std::move(session), answer = std::move(answer)] { owner->Write(answer); });
    *finished = true;
  });
}

LoopbackHttpServer::LoopbackHttpServer(std::uint16_t port, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(handler))) {
  try {
    // Bound to loopback only. Port 0 lets the system choose, and the actual port is read back
    // below.
    tcp::endpoint where(net::ip::make_address_v4("127.0.0.1"), port);
    impl_->acceptor.open(where.protocol());
#ifndef _WIN32
    // On Windows this option would let two servers share a port; elsewhere it
    // only allows a quick restart on the same port.
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
#endif
    impl_->acceptor.bind(where);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             e.what());
  }
  // Accept comes before run so the context has work; an idle context's run() would return at once.
  impl_->Accept();
  impl_->io_thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  std::list<Impl::HandlerThread> handlers;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Under the lock: once stopping is set, Dispatch starts no thread, and the ones already
    // started are all in the list taken here.
    impl_->stopping = true;
    handlers.swap(impl_->handlers);
  }
  impl_->ioc.stop();
  // The I/O thread is joined before the handlers, and both before impl_ is freed, since both use
  // it.
  impl_->io_thread.join();
  // Their answers are posted to a stopped context and dropped with it.
  for (auto& h : handlers) h.thread.join();
}

std::uint16_t LoopbackHttpServer::port() const { return impl_->port; }

}  // namespace zucid
