/*
 * Runs a local HTTP server that web pages call on /start and /print, and does the work those calls
 * ask for. LocalHTTPServer reads the port from the config and builds an HttpServer whose handler
 * is Handle. Handle sends GET, HEAD and POST through the origin check to Start or Print, and
 * answers OPTIONS preflights for allowed origins. Start replies at once and runs the login on a
 * task thread, which hands each step to the main thread through OnMain, which waits, or
 * PostToMain, which queues. Print queues ComPrint on the main thread. stopping_ and tasks_ live
 * under tasks_mu_, and alive_ lets queued work run only while the bridge lives.
 */
#include "daemon/webbridge/web_bridge.h"

#include <chrono>
#include <exception>
#include <utility>

#include "daemon/core/config.h"
#include "daemon/core/text_util.h"
#include "daemon/webbridge/web_params.h"
#include "platform/cp949.h"

namespace zucid {

using Request = HttpServer::Request;
using Response = HttpServer::Response;

// One request's values, shared by the reply and the work it starts.
struct WebBridge::Command {
  // The request's log tag from random_.Tag(), carried into every line the follow-up work logs.
  int idx = 0;
  // The g, k, i, p and s parameters; cidApiGubun is trimmed and upper-cased, so it is only ever KT
  // or LG.
  std::string cidApiGubun, cidToken, cidID, cidPW, cidSEQ;
};

namespace {

constexpr const char* kAllowMethods = "GET, POST, OPTIONS";
constexpr const char* kAllowHeaders = "Content-Type, Authorization, X-Requested-With, x-token";
constexpr const char* kPlainText = "text/plain; charset=UTF-8";

// Looks the name up exactly as given; a missing header and an empty one both give empty, which is
// why HasHeader exists.
std::string Header(const Request& r, const char* lower_name) {
  auto it = r.headers.find(lower_name);
  return it == r.headers.end() ? std::string() : it->second;
}

bool HasHeader(const Request& r, const char* lower_name) {
  return r.headers.count(lower_name) > 0;
}

// Every reply of the command handler carries these, and no Server header.
Response CommandReply() {
  // These replies allow any origin with "*"; the preflight answer instead echoes the one allowed
  // origin.
  Response res;
  res.headers = {{"Access-Control-Allow-Origin", "*"},
                 {"Access-Control-Allow-Methods", kAllowMethods},
                 {"Access-Control-Allow-Headers", kAllowHeaders},
                 {"Access-Control-Allow-Private-Network", "true"}};
  return res;
}

void SetText(Response& res, int status, const char* text) {
  res.status = status;
  res.body = text;
  res.headers.emplace_back("Content-Type", kPlainText);
}

// The comparison is a case-insensitive prefix match after trimming, so
// "application/x-www-form-urlencoded; charset=UTF-8" counts as a form.
bool IsFormBody(const Request& r) {
  return ToUpperAscii(Trim(Header(r, "content-type")))
             .rfind("APPLICATION/X-WWW-FORM-URLENCODED", 0) == 0;
}

// The query's parameters and, for a form-encoded POST, the body's.
WebParams CommandParams(const Request& r) {
  WebParams params;
  // The body's pairs come first and the query's are appended after them, so both are present when
  // a name repeats.
  if (r.method == "POST" && IsFormBody(r)) params = DecodeParams(r.body);
  for (auto& item : DecodeParams(r.query)) params.push_back(std::move(item));
  return params;
}

}  // namespace

// E.g. Tagged(1234, "x") gives "<1234> x".
std::string Tagged(int idx, const std::string& line) {
  return "<" + std::to_string(idx) + "> " + line;
}

WebBridge::WebBridge(MainLoop& loop, WebBridgeHost& host, CidSeqSlot& cid_seq,
                     RandomSource& random, WebBridgeSettings settings)
    : loop_(loop), host_(host), cid_seq_(cid_seq), random_(random), settings_(std::move(settings)) {}

WebBridge::~WebBridge() {
  // The server goes first, so no new request reaches Handle while the rest shuts down.
  LocalHTTPServerDisconnect();
  *alive_ = false;
  {
    std::lock_guard<std::mutex> lock(tasks_mu_);
    // Setting this wakes any Pause and makes OnMain and StartTask refuse, so each task runs to its
    // end.
    stopping_ = true;
  }
  tasks_cv_.notify_all();
  // A task may be waiting for the main thread, which is this one: serve it
  // while they end (once the loop has shut down, their waits fail at once).
  if (loop_.IsMainThread()) {
    // The wait lasts at most 10 seconds; the joins below then wait for whatever is still running.
    loop_.RunUntil([this] { return RunningTasks() == 0; }, std::chrono::seconds(10));
  }
  for (auto& t : tasks_) t.thread.join();
}

// ---- the server's life ----

bool WebBridge::LocalHTTPServer(int APort) {
  try {
    // A second call replaces the running server, closing the old one before the new one binds.
    if (server_) {
      LocalHTTPServerDisconnect();
      host_.AddMemo("로컬서버 : 종료");
    }
    Config ini(settings_.config_path);
    DefaultPort_ = APort;
    try {
      // A missing key reads as the default 0 and ends below at kFallbackPort; APort survives only
      // a read that throws.
      DefaultPort_ = ini.ReadInteger("SYSTEM", "Port", 0);
    } catch (const std::exception&) {
      // Unreadable: the port stays APort.
    }
    // E.g. Port=0 or Port=-5 becomes kFallbackPort, which is written back to the config.
    if (DefaultPort_ <= 0) {
      DefaultPort_ = kFallbackPort;
      ini.WriteInteger("SYSTEM", "Port", kFallbackPort);
    }
    // The rule gets the full number, even one the server cannot listen on.
    host_.AddFirewallRule(kFirewallRuleName, settings_.exe_path, DefaultPort_);
    int port = DefaultPort_;
    // E.g. Port=70000: the firewall rule gets 70000 and the server listens on kFallbackPort, while
    // the config keeps 70000.
    if (port > 65535) {
      host_.AddMemo("로컬서버 : Config.ini 의 Port " + std::to_string(port) +
                    " 는 포트 번호(1~65535)가 아니어서 " + std::to_string(kFallbackPort) +
                    " 으로 엽니다");
      port = kFallbackPort;
    }
    HttpServerOptions options;
    // The value here is between 1 and 65535, so the cast keeps it whole.
    options.port = static_cast<std::uint16_t>(port);
    options.io_threads = settings_.io_threads;
    server_ = std::make_unique<HttpServer>(options, [this](const Request& r) { return Handle(r); });
    host_.AddMemo("로컬서버 : 실행");
    return true;
  } catch (const std::exception& e) {
    host_.AddMemo("[except] 로컬서버 : " + Trim(e.what()));
    return false;
  }
}

void WebBridge::LocalHTTPServerDisconnect() {
  if (!server_) return;
  try {
    // Destroying the server stops it; anything it throws is swallowed so the restart and the
    // destructor go on.
    server_.reset();
  } catch (...) {
  }
}

std::uint16_t WebBridge::ListeningPort() const { return server_ ? server_->port() : 0; }

// ---- requests ----

Response WebBridge::Handle(const Request& r) {
  // HEAD and POST share GET's handler; every other method, OPTIONS included, goes to
  // IdHTTPServerCommandOther.
  if (r.method == "GET" || r.method == "HEAD" || r.method == "POST") {
    return IdHTTPServerCommandGet(r);
  }
  return IdHTTPServerCommandOther(r);
}

// Exact string match; empty entries are skipped, so an absent origin, read as empty, never
// matches.
bool WebBridge::AllowedOrigin(const std::string& origin) const {
  for (const auto& allowed : settings_.allowed_origins) {
    if (!allowed.empty() && origin == allowed) return true;
  }
  return false;
}

// Empty means the request may go on, otherwise the text names the refused source for the log. An
// allowed Origin passes. No Origin with Sec-Fetch-Site absent or "none" also passes. Any other
// Sec-Fetch-Site is refused.
std::string WebBridge::Refusal(const Request& r) const {
  if (HasHeader(r, "origin")) {
    const std::string origin = Header(r, "origin");
    return AllowedOrigin(origin) ? std::string() : origin;
  }
  // No Origin: a browser still names who started the request; "none" is the
  // owner's own navigation (the address bar, a bookmark).
  if (HasHeader(r, "sec-fetch-site") && Header(r, "sec-fetch-site") != "none") {
    return "(Origin 없음, Sec-Fetch-Site: " + Header(r, "sec-fetch-site") + ")";
  }
  return {};
}

Response WebBridge::IdHTTPServerCommandOther(const Request& r) {
  Response res;
  res.headers.emplace_back("Server", kServerSoftware);
  // Any method that is not OPTIONS gets a bare 405 that lists the accepted methods.
  if (r.method != "OPTIONS") {
    res.status = 405;
    res.headers.emplace_back("Allow", "GET, HEAD, POST, OPTIONS");
    return res;
  }
  const std::string origin = Header(r, "origin");
  // A preflight without Origin reads as empty here and is refused with 403.
  if (!AllowedOrigin(origin)) {
    res.status = 403;
    host_.AddMemo("PNA & CORS 차단된 접근: " + origin);
    return res;
  }
  res.headers.emplace_back("Access-Control-Allow-Origin", origin);
  res.headers.emplace_back("Access-Control-Allow-Methods", kAllowMethods);
  res.headers.emplace_back("Access-Control-Allow-Headers", kAllowHeaders);
  res.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
  // The answer echoes one origin, so Vary tells caches that it changes with the Origin header.
  res.headers.emplace_back("Vary", "Origin");
  res.status = 200;
  host_.AddMemo("PNA & CORS 허용: " + origin);
  return res;
}

Response WebBridge::IdHTTPServerCommandGet(const Request& r) {
  try {
    host_.AddMemo("[웹호출] 신호 들어옴: " + r.remote_address);
    // Unknown paths get 404 before any origin check; only the path is compared, not the query.
    if (r.path != "/start" && r.path != "/print") {
      Response res = CommandReply();
      res.status = 404;
      return res;
    }
    const std::string refused = Refusal(r);
    if (!refused.empty()) {
      host_.AddMemo("[웹호출] 허용되지 않은 곳의 요청 거부 (" + r.path + "): " + refused);
      Response res = CommandReply();
      SetText(res, 403, "FAIL");
      return res;
    }
    return r.path == "/start" ? Start(r) : Print(r);
  } catch (const std::exception& e) {
    // A thrown error becomes a bodiless 500 that still carries the CORS headers.
    host_.AddMemo("[except] IdHTTPServerCommandGet : " + Trim(e.what()));
    Response res = CommandReply();
    res.status = 500;
    return res;
  }
}

Response WebBridge::Start(const Request& r) {
  Response res = CommandReply();
  const int idx = random_.Tag();
  auto log = [&](const std::string& line) { host_.AddMemo(Tagged(idx, line)); };
  try {
    log("[웹호출] 로그인 요청");
    const WebParams params = CommandParams(r);
    auto c = std::make_shared<Command>();
    c->idx = idx;
    // E.g. " kt " becomes "KT"; anything other than KT or LG is refused below.
    c->cidApiGubun = ToUpperAscii(Trim(ParamValue(params, "g")));
    if (c->cidApiGubun != "KT" && c->cidApiGubun != "LG") {
      log("[웹호출] 로그인 CID API KT, LG 구분값 누락");
      // A refused carrier also clears the stored sequence.
      cid_seq_.Set({});
      SetText(res, 401, "FAIL");
      log("[웹호출] 로그인 리턴값: FAIL");
      return res;
    }
    c->cidToken = ParamValue(params, "k");
    c->cidID = ParamValue(params, "i");
    c->cidPW = ParamValue(params, "p");
    c->cidSEQ = ParamValue(params, "s");
    // SUCCESS only means the login task was started; its outcome shows only in the log and in
    // cid_seq_.
    if (!c->cidToken.empty() && !c->cidID.empty() && !c->cidPW.empty()) {
      StartTask([this, c] { WebLoginTask(c); });
      SetText(res, 200, "SUCCESS");
      log("[웹호출] 로그인 리턴: SUCCESS");
    } else {
      // Missing credentials queue a logout on the main thread; WebLogoutStep repeats the same
      // emptiness check.
      PostToMain([this, c] { WebLogoutStep(*c); });
      SetText(res, 401, "FAIL");
      log("[웹호출] 로그인 리턴: FAIL");
    }
  } catch (const std::exception& e) {
    // Starting from a fresh reply drops anything set before the throw.
    res = CommandReply();
    SetText(res, 401, "FAIL");
    log("[except] [웹호출] 로그인 리턴: FAIL : Error = " + Trim(e.what()));
  }
  return res;
}

Response WebBridge::Print(const Request& r) {
  Response res = CommandReply();
  const int idx = random_.Tag();
  auto log = [&](const std::string& line) { host_.AddMemo(Tagged(idx, line)); };
  log("[Print] ======================================");
  log("[웹호출] 영수증 프린트 요청");

  PrintParams p;
  // Without POST no body is read, so the parameters come from the query alone.
  if (r.method != "POST") {
    const WebParams params = CommandParams(r);
    p = {ParamValue(params, "p"), ParamValue(params, "b"), ParamValue(params, "s")};
  } else {
    std::string text = r.query;
    // E.g. a form POST with body "p=COM3&b=9600&s=hi" and an empty query parses the body alone.
    // With a query, it is appended after "&".
    if (IsFormBody(r)) text = r.query.empty() ? r.body : r.body + "&" + r.query;
    // A POST that is not a form and has no query is read as a body in the ANSI code page,
    // converted to UTF-8.
    if (text.empty() && !r.body.empty()) text = AnsiToUtf8(r.body);
    auto parsed = ParsePrintPost(text);
    // An empty result means bad percent-encoding: 400 and nothing is printed.
    if (!parsed) {
      host_.AddMemo("[except] IdHTTPServerCommandGet : 잘못된 퍼센트 인코딩 (" + r.path + ")");
      SetText(res, 400, "FAIL");
      log("[웹호출] 영수증 프린트 리턴값: FAIL");
      return res;
    }
    p = std::move(*parsed);
    log("p 값=" + p.port);
    log("b 값=" + p.baud_rate);
    log("s 값=" + p.text);
  }

  // All three values are needed, else 401.
  if (!p.port.empty() && !p.baud_rate.empty() && !p.text.empty()) {
    SetText(res, 200, "SUCCESS");
    log("[웹호출] 영수증 프린트 리턴값: SUCCESS");
    // The main thread runs one print at a time, in the order they came.
    PostToMain([this, idx, p] { host_.ComPrint(idx, p.port, p.baud_rate, p.text); });
  } else {
    SetText(res, 401, "FAIL");
    log("[웹호출] 영수증 프린트 리턴값: FAIL");
  }
  return res;
}

// ---- the work after the reply ----

void WebBridge::WebLoginTask(const std::shared_ptr<Command>& c) {
  auto log = [&](const std::string& line) { host_.AddMemo(Tagged(c->idx, line)); };

  // 1. Let a login click under way, then a login or logout under way, finish.
  for (int n = 0; n < kWaitPasses && host_.Login().Fbtn_Login_ProcLock; ++n) {
    if (!Pause(kPassMs)) return;
  }
  for (int n = 0; n < kWaitPasses && host_.Login().IsLoginBusy; ++n) {
    if (!Pause(kPassMs)) return;
  }

  // 2. Another carrier: log out of this one, switch.
  std::string old_gubun;
  // False once the bridge is stopping or the main loop can no longer run the step; the task then
  // ends.
  if (!OnMain([&] { old_gubun = host_.ApiGubun(); })) return;
  if (c->cidApiGubun != old_gubun) {
    log("[웹호출] CID API 변경 시작 : " + old_gubun + " → " + c->cidApiGubun);
    // btn_LoginClick while logged in logs out, and the pause lets that settle before the switch.
    if (host_.Login().IsCidLoggedIn) {
      if (!OnMain([&] { host_.btn_LoginClick(); }) || !Pause(kPassMs)) return;
    }
    if (!OnMain([&] { host_.SwitchCarrier(c->cidApiGubun); })) return;
    log("[웹호출] CID API 변경 완료 : " + old_gubun + " → " + c->cidApiGubun);
  }

  // 3. Another shop's ID: log the current one out.
  const WebLogin now = host_.Login();
  // Same carrier but a different ID: the current ID is logged out before the new one goes into the
  // fields.
  if (now.IsCidLoggedIn && c->cidID != now.CidLoginId) {
    if (!OnMain([&] { host_.btn_LoginClick(); }) || !Pause(kPassMs)) return;
  }

  // 4, 5. The page's login into the fields, then a login unless one runs.
  if (!OnMain([&] { host_.PutLogin(c->cidToken, c->cidID, c->cidPW); })) return;
  // The click is queued, not awaited, and the loop below polls for its result.
  PostToMain([this] {
    if (!host_.Login().IsCidLoggedIn) host_.btn_LoginClick();
  });

  // 6. Wait for the login, as long as it is under way.
  for (int n = 0; !host_.Login().IsCidLoggedIn && n < kWaitPasses; ++n) {
    if (!Pause(kPassMs)) return;
    if (!host_.Login().IsLoginBusy) break;
  }

  // 7.
  if (host_.Login().IsCidLoggedIn) {
    // Only a login seen here stores the page's sequence; otherwise it is cleared.
    cid_seq_.Set(c->cidSEQ);
    log("[웹호출] 실제 데몬 로그인 성공: SUCCESS");
  } else {
    cid_seq_.Set({});
    log("[웹호출] 실제 데몬 로그인 실패: FAIL");
  }
}

void WebBridge::WebLogoutStep(const Command& c) {
  // This runs queued, so the check is repeated here before anything is logged out.
  if (!c.cidToken.empty() && !c.cidID.empty() && !c.cidPW.empty()) return;
  if (host_.Login().IsCidLoggedIn) {
    host_.btn_LoginClick();
    // This sleep runs on the main thread and holds it for kPassMs after the logout click.
    std::this_thread::sleep_for(std::chrono::milliseconds(kPassMs));
  }
  host_.AddMemo(Tagged(c.idx, "[웹호출] \"공백\" 값 존재 : \"로그아웃\" 했습니다"));
}

bool WebBridge::OnMain(const std::function<void()>& fn) {
  {
    std::lock_guard<std::mutex> lock(tasks_mu_);
    // Once stopping, no step is handed to the main thread and the caller ends its task.
    if (stopping_) return false;
  }
  // What the step throws stays on the main thread: it is logged there and
  // the task goes on.
  return loop_.Send([this, &fn] {
    try {
      fn();
    } catch (const std::exception& e) {
      host_.AddMemo("[except] [웹호출] " + Trim(e.what()));
    }
  });
}

void WebBridge::PostToMain(std::function<void()> fn) {
  // Work queued after destruction, or after the destructor cleared the flag, does nothing when it
  // reaches the main thread.
  loop_.Post([alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)] {
    auto still = alive.lock();
    if (still && *still) fn();
  });
}

bool WebBridge::Pause(int ms) {
  std::unique_lock<std::mutex> lock(tasks_mu_);
  // True after a full wait; false as soon as stopping_ is set, since notify_all wakes the wait
  // early.
  return !tasks_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void WebBridge::StartTask(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(tasks_mu_);
  // After shutdown begins, the function is dropped without running.
  if (stopping_) return;
  // Ended tasks are reaped on each start, so tasks_ holds at most the finished ones plus those
  // still running.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (*it->done) {
      it->thread.join();  // returns at once: the thread has ended
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  Task& t = tasks_.emplace_back();
  // The thread keeps its own copy of done, which it sets after fn returns.
  t.thread = std::thread([fn = std::move(fn), done = t.done] {
    fn();
    *done = true;
  });
}

int WebBridge::RunningTasks() {
  std::lock_guard<std::mutex> lock(tasks_mu_);
  int n = 0;
  // Counts the tasks whose threads have not set done; the destructor waits for this to reach 0.
  for (const auto& t : tasks_) n += *t.done ? 0 : 1;
  return n;
}

}  // namespace zucid
