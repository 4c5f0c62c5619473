// zucid_web_server: the stand-in web server as a program, for the demo and for
// scripts.
//
//   zucid_web_server [--port N] [--page FILE]
//
// Prints "listening on http://127.0.0.1:N/api/cid/" once it serves, then runs
// until SIGINT, SIGTERM or Ctrl-C. Without --port it takes any free port.
// With --page it serves FILE (the sample point-of-sale page) at /pos/, read
// again at each request.
//
// Besides /api/cid/call.asp and /api/cid/callall.asp it answers a small
// control interface on the same port (its requests are not recorded):
//
//   GET  /_control/requests   every recorded request, oldest first, as JSON:
//                             [{"method","target","path","query":{..},
//                               "headers":{..},"body"}, ...]
//   POST /_control/clear      forgets the recorded requests
//   POST /_control/answer?kind=ok|error|slow|noreply[&status=500]
//                             [&errorCode=E01][&errorBody=bad%20key]
//                             [&delayMs=3000][&body=...]
//                             how the endpoints answer from now on:
//                               ok       200 with body (default {"result":"ok"})
//                               error    status (default 500) with
//                                        {"errorCode":..,"errorBody":..} or body
//                               slow     200 after delayMs
//                               noreply  reads the request, closes unanswered
//
// Control answers are {"result":"ok"} or, for a bad request, 400 with
// {"error":"..."}. Example:
//
//   curl -X POST 'http://127.0.0.1:8080/_control/answer?kind=error&errorCode=E01'
#include <chrono>
#include <csignal>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tools/parse_count.h"
#include "tools/web_server/stand_in_web_server.h"

namespace {

using zucid::tools::ParseCount;

using zucid::tools::Answer;
using zucid::tools::ControlReply;
using zucid::tools::RecordedRequest;
using zucid::tools::StandInWebServer;

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

ControlReply Ok() { return {200, R"({"result":"ok"})"}; }

ControlReply Bad(const std::string& why) { return {400, nlohmann::json{{"error", why}}.dump()}; }

std::string Param(const RecordedRequest& r, const std::string& name) {
  auto it = r.query.find(name);
  return it == r.query.end() ? std::string() : it->second;
}

nlohmann::json ToJson(const RecordedRequest& r) {
  return {{"method", r.method}, {"target", r.target},   {"path", r.path},
          {"query", r.query},   {"headers", r.headers}, {"body", r.body}};
}

ControlReply SetAnswer(StandInWebServer& server, const RecordedRequest& r) {
  const std::string kind = Param(r, "kind");
  Answer a;
  if (kind == "ok") {
    a.kind = Answer::Kind::kOk;
  } else if (kind == "error") {
    a.kind = Answer::Kind::kError;
    a.status = 500;
  } else if (kind == "slow") {
    a.kind = Answer::Kind::kSlow;
  } else if (kind == "noreply") {
    a.kind = Answer::Kind::kNoReply;
  } else {
    return Bad("kind must be ok, error, slow or noreply");
  }
  long long n = 0;
  if (r.query.count("status")) {
    if (!ParseCount(Param(r, "status"), 599, n) || n < 100) return Bad("status: 100 to 599");
    a.status = static_cast<int>(n);
  }
  if (r.query.count("delayMs")) {
    if (!ParseCount(Param(r, "delayMs"), 3600000, n)) return Bad("delayMs: 0 to 3600000");
    a.delay = std::chrono::milliseconds(n);
  }
  a.error_code = Param(r, "errorCode");
  a.error_body = Param(r, "errorBody");
  a.body = Param(r, "body");
  server.SetAnswer(a);
  return Ok();
}

ControlReply Control(StandInWebServer& server, const RecordedRequest& r) {
  if (r.path == "/_control/requests" && r.method == "GET") {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& request : server.Requests()) list.push_back(ToJson(request));
    // Bodies are whatever clients sent; bad UTF-8 must not break the listing.
    return {200, list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  }
  if (r.path == "/_control/clear" && r.method == "POST") {
    server.ClearRequests();
    return Ok();
  }
  if (r.path == "/_control/answer" && r.method == "POST") return SetAnswer(server, r);
  return {404, R"({"error":"unknown control request"})"};
}

ControlReply Page(const std::string& file, const RecordedRequest& r) {
  if (r.method != "GET" || (r.path != "/pos/" && r.path != "/pos/index.html")) {
    return {404, "not found", "text/plain; charset=utf-8"};
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return {500, "cannot read " + file, "text/plain; charset=utf-8"};
  std::ostringstream text;
  text << in.rdbuf();
  return {200, text.str(), "text/html; charset=utf-8"};
}

int Usage() {
  std::cerr << "usage: zucid_web_server [--port N] [--page FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long long port = 0;
  std::string page;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      if (!ParseCount(argv[++i], 65535, port)) return Usage();
    } else if (arg == "--page" && i + 1 < argc) {
      page = argv[++i];
    } else {
      return Usage();
    }
  }

  try {
    StandInWebServer server(static_cast<std::uint16_t>(port));
    server.SetControlHandler("/_control/",
                             [&server](const RecordedRequest& r) { return Control(server, r); });
    if (!page.empty()) {
      server.SetControlHandler("/pos", [page](const RecordedRequest& r) { return Page(page, r); });
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::cout << "listening on " << server.base_url() << std::endl;
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } catch (const std::exception& e) {
    std::cerr << "zucid_web_server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
