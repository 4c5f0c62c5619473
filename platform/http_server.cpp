/*
 * Serves HTTP/1.1 with Boost.Beast on one io_context run by a fixed set of threads. Each
 * listener's accept loop gives every socket, on its own strand, to a Session that reads one
 * request, calls the handler, writes one reply and closes. Accept callbacks and Session
 * destructors share the connection count under `mu`. At the limit a listener is parked in
 * `paused`, and Released re-arms it once the count drops.
 */
#include "platform/http_server.h"
#include "platform/http_fields.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace zucid {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

std::string ClientAddress(const tcp::socket& socket) {
  error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return {};
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

// "/pay?id=3" gives path "/pay" and query "id=3"; with no '?' the path is the whole target and the
// query stays empty.
HttpServer::Request ToRequest(const http::request<http::string_body>& req) {
  HttpServer::Request r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  const auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  r.headers = LowerCaseHeaders(req);
  r.body = req.body();
  return r;
}

HttpServer::Response Plain(int status, std::string text) {
  return {status, {{"Content-Type", "text/plain; charset=UTF-8"}}, std::move(text)};
}

}  // namespace

struct HttpServer::Impl {
  class Session;
  struct Listener {
    explicit Listener(net::io_context& ioc) : acceptor(ioc), retry(ioc) {}
    tcp::acceptor acceptor;
    net::steady_timer retry;  // after a failed accept (out of sockets, say)
  };

  Impl(const HttpServerOptions& o, Handler h) : options(o), handler(std::move(h)) {}

  void Listen(const tcp::endpoint& where, bool v6_only);
  void Accept(Listener& l);
  // A connection ended: accepting resumes when it had stopped at the limit.
  void Released();

  const HttpServerOptions options;
  const Handler handler;
  std::uint16_t port = 0;

  // Outlive the I/O context: sessions still queued in it report their end
  // here when it is destroyed.
  std::mutex mu;
  // Sessions constructed and not yet destroyed: each accept adds one and each Session destructor
  // removes one.
  int active = 0;
  bool stopping = false;
  std::vector<Listener*> paused;

  net::io_context ioc;
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<std::thread> threads;
};

// Kept alive only by the `self` captured in its pending handlers, so it is destroyed once its last
// read or write completes.
class HttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket)
      : server_(server), remote_(ClientAddress(socket)), stream_(std::move(socket)) {}
  ~Session() { server_.Released(); }

  // The socket was accepted on a strand, so dispatching to the stream's executor keeps every
  // handler of this session serialized.
  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); });
  }

 private:
  void Read() {
    parser_.header_limit(static_cast<std::uint32_t>(server_.options.max_header_bytes));
    parser_.body_limit(server_.options.max_body_bytes);
    // One deadline covers the whole request; on expiry tcp_stream closes the socket and the read
    // ends with beast::error::timeout.
    stream_.expires_after(server_.options.request_timeout);
    http::async_read(stream_, buffer_, parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(error_code ec) {
    // Checked before the category test below, which shares http's error category and would
    // otherwise turn these into a plain 400.
    if (ec == http::error::header_limit) return Send(Plain(431, "Request Header Fields Too Large"));
    if (ec == http::error::body_limit) return Send(Plain(413, "Payload Too Large"));
    if (ec == beast::error::timeout) return;  // the stream is closed already
    // end_of_stream: the client closed before sending a request; partial_message: it closed
    // partway through one.
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return Close();
    // Any other parse failure in the http error category gets a 400.
    if (ec && ec.category() == http::make_error_code(http::error::bad_target).category()) {
      return Send(Plain(400, "Bad Request"));
    }
    if (ec) return Close();

    const auto& req = parser_.get();
    head_ = req.method() == http::verb::head;
    Request request = ToRequest(req);
    request.remote_address = remote_;
    Response answer;
    try {
      answer = server_.handler(request);
    } catch (const std::exception& e) {
      answer = Plain(500, e.what());
    } catch (...) {
      answer = Plain(500, "Internal Server Error");
    }
    Send(answer);
  }

  void Send(const Response& answer) {
    res_.version(11);
    res_.result(static_cast<unsigned>(answer.status));
    for (const auto& [name, value] : answer.headers) res_.insert(name, value);
    res_.keep_alive(false);
    if (head_) {
      res_.content_length(answer.body.size());
    } else {
      res_.body() = answer.body;
      res_.prepare_payload();
    }
    stream_.expires_after(server_.options.request_timeout);
    // The connection closes after the write whether or not it succeeded.
    http::async_write(stream_, res_,
                      [self = shared_from_this()](error_code, std::size_t) { self->Close(); });
  }

  void Close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  Impl& server_;
  const std::string remote_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  http::response<http::string_body> res_;
  bool head_ = false;
};

void HttpServer::Impl::Listen(const tcp::endpoint& where, bool v6_only) {
  auto l = std::make_unique<Listener>(ioc);
  l->acceptor.open(where.protocol());
  if (v6_only) l->acceptor.set_option(net::ip::v6_only(true));
#ifndef _WIN32
  // On Windows this option would let two servers share a port; elsewhere it
  // only allows a quick restart on the same port.
  l->acceptor.set_option(tcp::acceptor::reuse_address(true));
#endif
  l->acceptor.bind(where);
  l->acceptor.listen();
  listeners.push_back(std::move(l));
}

void HttpServer::Impl::Accept(Listener& l) {
  l.acceptor.async_accept(net::make_strand(ioc), [this, &l](error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      // Other errors retry after 100 ms so a lasting failure does not spin; a cancelled timer ends
      // the loop.
      l.retry.expires_after(std::chrono::milliseconds(100));
      l.retry.async_wait([this, &l](error_code wait_ec) {
        if (!wait_ec) Accept(l);
      });
      return;
    }
    bool more;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Once shutdown has begun the socket is dropped and `active` is left untouched.
      if (stopping) return;
      ++active;
      // With max_connections 64, the accept that brings active to 64 gives `more` false: that
      // Session starts, but the listener waits in `paused` until the count falls to 63.
      more = active < options.max_connections;
      if (!more) paused.push_back(&l);
    }
    std::make_shared<Session>(*this, std::move(socket))->Start();
    if (more) Accept(l);
  });
}

void HttpServer::Impl::Released() {
  std::vector<Listener*> resume;
  {
    std::lock_guard<std::mutex> lock(mu);
    --active;
    // Only below the limit; swap empties `paused` so each parked listener is re-armed once.
    if (stopping || active >= options.max_connections) return;
    resume.swap(paused);
  }
  // Posted onto the listener's executor after the lock is released, instead of calling Accept from
  // inside a Session destructor.
  for (Listener* l : resume) net::post(l->acceptor.get_executor(), [this, l] { Accept(*l); });
}

HttpServer::HttpServer(const HttpServerOptions& options, Handler handler)
    : impl_(std::make_unique<Impl>(options, std::move(handler))) {
  Impl& s = *impl_;
  try {
    // IPv4 is bound first and its port read back, so with port 0 the IPv6 listener takes the same
    // number.
    if (options.all_interfaces) {
      s.Listen({net::ip::address_v4::any(), options.port}, false);
      s.port = s.listeners[0]->acceptor.local_endpoint().port();
      try {
        s.Listen({net::ip::address_v6::any(), s.port}, true);
      } catch (const std::exception&) {
        // No IPv6 on this system: IPv4 alone.
      }
    } else {
      s.Listen({net::ip::make_address_v4("127.0.0.1"), options.port}, false);
      s.port = s.listeners[0]->acceptor.local_endpoint().port();
    }
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot listen on port " + std::to_string(options.port) + ": " +
                             e.what());
  }
  // Every accept loop is armed before any thread runs the context; io_threads below 1 still gets
  // one thread.
  for (auto& l : s.listeners) s.Accept(*l);
  const int n = std::max(1, options.io_threads);
  for (int i = 0; i < n; ++i) s.threads.emplace_back([&s] { s.ioc.run(); });
}

HttpServer::~HttpServer() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Set before stopping the context so accept callbacks and Released calls already running start
    // no new work.
    impl_->stopping = true;
  }
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
  // The listeners close with the Impl; the connections still open are closed
  // as the I/O context drops their pending work.
}

std::uint16_t HttpServer::port() const { return impl_->port; }

bool HttpServer::ipv6() const { return impl_->listeners.size() > 1; }

}  // namespace zucid
