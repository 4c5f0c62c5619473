// The daemon's HTTP server under load it must bound: connections beyond the
// limit wait until one ends, and a connection that never finishes its
// request is closed after the request time-out.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "platform/http_server.h"

namespace zucid {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Everything the server sends until it closes; error codes only, no throws
// on this thread.
std::string ReadToClose(tcp::socket& s) {
  std::string out;
  boost::system::error_code ec;
  char buf[512];
  for (;;) {
    std::size_t n = s.read_some(net::buffer(buf), ec);
    out.append(buf, n);
    if (ec) return out;
  }
}

TEST(HttpServerTest, ConnectionsBeyondTheLimitWaitAndStalledOnesAreClosed) {
  HttpServerOptions o;
  o.all_interfaces = false;
  o.max_connections = 2;
  o.request_timeout = 1500ms;
  HttpServer server(o, [](const HttpServer::Request& r) {
    return HttpServer::Response{200, {}, "hello " + r.path};
  });

  net::io_context ioc;
  const tcp::endpoint at(net::ip::make_address_v4("127.0.0.1"), server.port());
  // Two connections that say nothing take both places.
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 2; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect(at);
  }
  std::this_thread::sleep_for(200ms);

  // A third is queued, not served, until the time-out frees a place.
  tcp::socket third(ioc);
  third.connect(at);
  const std::string req = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";
  net::write(third, net::buffer(req));
  const auto began = std::chrono::steady_clock::now();
  const std::string reply = ReadToClose(third);
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_NE(reply.find("hello /x"), std::string::npos) << reply;
  EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
  EXPECT_GT(waited, 1000ms);

  // The stalled ones were closed without a reply.
  for (auto& s : idle) EXPECT_EQ(ReadToClose(s), "");
}

}  // namespace
}  // namespace zucid
