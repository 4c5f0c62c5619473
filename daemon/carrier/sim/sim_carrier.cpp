/*
 * Simulates the KT and LG U+ carrier controls, steered by tests through a loopback HTTP control
 * channel. SimLine is one process-wide object that holds, under mu_, accounts, scripted login
 * codes and answers, scripted failures and a record of every control call. Each SimKtControl or
 * SimLgControl starts the channel on first use and attaches to the line. Each detaches in its
 * destructor. HandleChannel turns POST requests either into script changes on the line or into
 * events fanned out to every attached control. Controls queue those events on the main loop
 * through their SimEventQueue. Each control method records its call, throws any scripted failure,
 * then asks the line for its outcome.
 */
#include "daemon/carrier/sim/sim_carrier.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/loopback_http_server.h"
#include "platform/main_loop.h"

namespace zucid {
namespace {

using Json = nlohmann::json;
using Request = LoopbackHttpServer::Request;
using Response = LoopbackHttpServer::Response;

// Used when ZUCID_SIM_PORT is unset, empty, not a whole number, or outside 0 to 65535.
constexpr std::uint16_t kDefaultChannelPort = 58310;
constexpr char kDefaultApiVersion[] = "KTOpenAPI 1.0.0.1 [SIM]";
constexpr std::chrono::milliseconds kLogoutAnswerDelay{50};

// A request the channel cannot act on.
struct BadRequest {
  // Sent back as the error property of a 400 reply. BadRequest is not a std::exception, so only
  // catches that name it stop it.
  std::string what;
};

// Bodies are written as compact JSON; invalid UTF-8 is replaced rather than making dump throw.
Response Reply(int status, const Json& body) {
  return {status,
          {{"Content-Type", "application/json; charset=utf-8"}},
          body.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

// The whole text must be consumed and fit in 32 bits: "12x" uses 2 of 3 characters and is
// rejected, and "" makes stoll throw, which is also rejected.
int ParseInt(const std::string& text, const std::string& what) {
  try {
    std::size_t used = 0;
    long long v = std::stoll(text, &used);
    if (used == text.size() && v >= INT32_MIN && v <= INT32_MAX) return static_cast<int>(v);
  } catch (const std::exception&) {
  }
  throw BadRequest{what + " is not an integer: \"" + text + "\""};
}

// Parts are trimmed of spaces and empty ones are dropped: "1, ,2," yields {"1","2"}.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto comma = text.find(',', start);
    std::string part = text.substr(start, comma - start);
    part.erase(0, part.find_first_not_of(' '));
    part.erase(part.find_last_not_of(' ') + 1);
    if (!part.empty()) out.push_back(part);
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// "none" means the script holds no answer event for that slot.
std::optional<int> ParseAnswer(const std::string& text, const std::string& what) {
  if (text == "none") return std::nullopt;
  return ParseInt(text, what);
}

const std::string& Required(const Request& r, const std::string& name) {
  auto it = r.query.find(name);
  if (it == r.query.end()) throw BadRequest{"missing parameter " + name};
  return it->second;
}

std::string Optional(const Request& r, const std::string& name, const std::string& fallback) {
  auto it = r.query.find(name);
  return it == r.query.end() ? fallback : it->second;
}

// Every value of a repeatable query parameter, in the order sent (the
// server's query map keeps only the last).
std::vector<std::string> AllValues(const Request& r, const std::string& name) {
  std::vector<std::string> out;
  auto q = r.target.find('?');
  if (q == std::string::npos) return out;
  const std::string query = r.target.substr(q + 1);
  std::size_t start = 0;
  for (;;) {
    auto amp = query.find('&', start);
    std::string pair = query.substr(start, amp - start);
    auto eq = pair.find('=');
    // Names are compared after decoding, and a pair without '=' yields an empty value. For
    // example, "?answer=a&x=1&answer=none" yields {"a","none"}.
    if (DecodeQueryComponent(pair.substr(0, eq)) == name) {
      out.push_back(eq == std::string::npos ? "" : DecodeQueryComponent(pair.substr(eq + 1)));
    }
    if (amp == std::string::npos) return out;
    start = amp + 1;
  }
}

// Non-integers and negative values are both rejected as BadRequest.
std::chrono::milliseconds ParseDelay(const std::string& text) {
  int ms = ParseInt(text, "answer_delay_ms");
  if (ms < 0) throw BadRequest{"answer_delay_ms is negative"};
  return std::chrono::milliseconds(ms);
}

// A missing or null property gives no value, an integer gives its decimal text, and other numbers
// give their JSON text. true gives "-1" and false gives "0". Arrays and objects are rejected.
KtValue ItemValue(const Json& item, const char* name) {
  auto it = item.find(name);
  if (it == item.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  if (it->is_number()) return it->dump();
  if (it->is_boolean()) return it->get<bool>() ? "-1" : "0";  // as an automation boolean
  throw BadRequest{std::string("property ") + name + " is neither text, number nor null"};
}

// An empty body or JSON null gives a list with is_array false and no items. An array sets
// is_array, and each null element becomes a default element. A parse error is reported as
// BadRequest.
KtCallList ParseCallList(const std::string& body) {
  Json doc;
  try {
    doc = body.empty() ? Json() : Json::parse(body);
  } catch (const std::exception& e) {
    throw BadRequest{std::string("body is not JSON: ") + e.what()};
  }
  KtCallList list;
  if (doc.is_null()) return list;
  if (!doc.is_array()) throw BadRequest{"body must be a JSON array or null"};
  list.is_array = true;
  for (const Json& element : doc) {
    if (element.is_null()) {
      list.items.emplace_back();
      continue;
    }
    if (!element.is_object()) {
      // As the control's list can hold one: it reads as an element that failed.
      list.items.push_back(KtCallElement::Unreadable(
          "GetCallList: element " + std::to_string(list.items.size()) + " is not an object: " +
          element.dump(-1, ' ', false, Json::error_handler_t::replace)));
      continue;
    }
    KtCallItem item;
    // Each field in kKtCallItemFields is filled through its member pointer from the property with
    // the same name.
    for (const KtCallItemField& f : kKtCallItemFields) item.*(f.value) = ItemValue(element, f.name);
    list.items.push_back(std::move(item));
  }
  return list;
}

// The LG U+ endpoints; false when `r` is none of them.
bool HandleLg(SimLine& line, const Request& r) {
  if (r.path == "/lg/ring") {
    line.LgRing(Required(r, "text"));
  } else if (r.path == "/lg/network-error") {
    line.LgNetworkError();
  } else if (r.path == "/lg/answer") {
    line.LgAnswer(Required(r, "text"));
  } else if (r.path == "/lg/script") {
    // Everything is checked before anything changes.
    std::optional<std::chrono::milliseconds> delay;
    // The delay is parsed before any script change, so a bad delay leaves the answer queue
    // untouched.
    if (r.query.count("answer_delay_ms")) delay = ParseDelay(r.query.at("answer_delay_ms"));
    std::vector<std::optional<std::string>> answers;
    for (auto& text : AllValues(r, "answer")) {
      if (text == "none") {
        answers.emplace_back();
      } else {
        answers.emplace_back(std::move(text));
      }
    }
    // Answers are appended to whatever is still queued; /lg/reset empties the queue.
    line.ScriptLgAnswers(answers);
    if (delay) line.SetLgAnswerDelay(*delay);
  } else if (r.path == "/lg/account") {
    line.SetLgAccount(Required(r, "id"), Optional(r, "pw", ""));
  } else if (r.path == "/lg/fail") {
    // Shares the per-operation failure queues with /kt/fail, keyed by the operation name alone.
    line.FailNext(Required(r, "op"), Optional(r, "message", "simulated failure"));
  } else if (r.path == "/lg/reset") {
    line.Reset();
  } else {
    return false;
  }
  return true;
}

// GET is accepted only for the two calls paths. Any other non-POST gets 405 under /kt/ or /lg/,
// else 404. POSTs are tried against the LG paths first, then the KT paths.
Response HandleChannel(SimLine& line, const Request& r) {
  const bool post = r.method == "POST";
  // Both paths return the same record, which holds KT and LG calls alike.
  if ((r.path == "/kt/calls" || r.path == "/lg/calls") && r.method == "GET") {
    Json calls = Json::array();
    for (const SimCall& c : line.Calls()) calls.push_back({{"op", c.op}, {"args", c.args}});
    return Reply(200, {{"calls", calls}});
  }
  if (!post) {
    const bool ours = r.path.rfind("/kt/", 0) == 0 || r.path.rfind("/lg/", 0) == 0;
    return Reply(ours ? 405 : 404, {{"error", "not found"}});
  }
  if (HandleLg(line, r)) return Reply(200, {{"result", "ok"}});

  if (r.path == "/kt/ring") {
    line.Ring(Optional(r, "caller", ""), Optional(r, "callee", ""), Optional(r, "result", "201"),
              Optional(r, "seq", ""), Optional(r, "data", ""));
  } else if (r.path == "/kt/connect") {
    line.Connect(ParseInt(Required(r, "code"), "code"));
  } else if (r.path == "/kt/answer") {
    line.Answer(ParseInt(Required(r, "code"), "code"));
  } else if (r.path == "/kt/script") {
    // Everything is checked before anything changes.
    std::vector<int> logins;
    std::vector<std::optional<int>> answers;
    std::optional<std::chrono::milliseconds> delay;
    // The outer optional empty means the kickout answer is left as it is. An inner empty value
    // ("kickout=none") means LoginKickOut posts no answer.
    std::optional<std::optional<int>> kickout;
    for (const auto& c : SplitCommas(Optional(r, "login", "")))
      logins.push_back(ParseInt(c, "login"));
    for (const auto& c : SplitCommas(Optional(r, "answer", "")))
      answers.push_back(ParseAnswer(c, "answer"));
    if (r.query.count("answer_delay_ms")) delay = ParseDelay(r.query.at("answer_delay_ms"));
    if (r.query.count("kickout")) kickout = ParseAnswer(r.query.at("kickout"), "kickout");
    // Every value was parsed above, so a bad one throws before any of these changes. role and
    // apiver are applied as text, unchecked.
    line.ScriptLogin(logins);
    line.ScriptAnswers(answers);
    if (delay) line.SetAnswerDelay(*delay);
    if (kickout) line.SetKickOutAnswer(*kickout);
    if (r.query.count("role")) line.SetRole(r.query.at("role"));
    if (r.query.count("apiver")) line.SetApiVersion(r.query.at("apiver"));
  } else if (r.path == "/kt/account") {
    line.SetAccount(Required(r, "id"), Optional(r, "pw", ""));
  } else if (r.path == "/kt/calllist") {
    line.SetCallList(ParseCallList(r.body));
  } else if (r.path == "/kt/fail") {
    line.FailNext(Required(r, "op"), Optional(r, "message", "simulated failure"));
  } else if (r.path == "/kt/reset") {
    line.Reset();
  } else {
    return Reply(404, {{"error", "not found"}});
  }
  return Reply(200, {{"result", "ok"}});
}

// strtol must consume the whole text: "58310x" and "" both fall back to the default, and so does
// anything outside 0 to 65535.
std::uint16_t ChannelPortFromEnv() {
  const char* text = std::getenv("ZUCID_SIM_PORT");
  if (!text || !*text) return kDefaultChannelPort;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*end || v < 0 || v > 65535) return kDefaultChannelPort;
  return static_cast<std::uint16_t>(v);
}

}  // namespace

// Gives callers outside this file a parse that reports errors through `error` instead of
// BadRequest; `error` may be null.
std::optional<KtCallList> SimCallListFromJson(const std::string& body, std::string* error) {
  try {
    return ParseCallList(body);
  } catch (const BadRequest& e) {
    if (error) *error = e.what;
    return std::nullopt;
  }
}

// ---- SimLine ----

SimLine& SimLine::Instance() {
  // A function-local static, so every control in the process shares one line.
  static SimLine line;
  return line;
}

// A new line starts with the same defaults that Reset restores.
SimLine::SimLine() { ResetLocked(); }

SimLine::~SimLine() {
  // The channel's handlers use this object: stop it first.
  std::lock_guard<std::mutex> lock(channel_mu_);
  channel_.reset();
}

// The caller holds mu_. Attached controls and the channel are not touched, so controls stay
// attached across a reset.
void SimLine::ResetLocked() {
  accounts_.clear();
  login_codes_.clear();
  answers_.clear();
  // Login answer events wait 200 ms unless a script sets another delay.
  answer_delay_ = std::chrono::milliseconds(200);
  kickout_answer_.reset();
  // Built, then moved in: GCC 12 at -O3 wrongly warns (-Wrestrict) on
  // assigning a literal here.
  role_ = std::string("1");
  api_version_ = std::string(kDefaultApiVersion);
  call_list_ = {};
  failures_.clear();
  calls_.clear();
  lg_accounts_.clear();
  lg_answers_.clear();
  lg_answer_delay_ = std::chrono::milliseconds(200);
}

void SimLine::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  ResetLocked();
}

void SimLine::SetAccount(const std::string& id, const std::string& password) {
  std::lock_guard<std::mutex> lock(mu_);
  accounts_[id] = password;
}

void SimLine::ScriptLogin(const std::vector<int>& codes) {
  std::lock_guard<std::mutex> lock(mu_);
  // Codes are appended, not replaced; DecideLogin takes them from the front, one per Login call.
  login_codes_.insert(login_codes_.end(), codes.begin(), codes.end());
}

void SimLine::ScriptAnswers(const std::vector<std::optional<int>>& answers) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_.insert(answers_.end(), answers.begin(), answers.end());
}

void SimLine::SetAnswerDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mu_);
  answer_delay_ = delay;
}

void SimLine::SetKickOutAnswer(std::optional<int> answer) {
  std::lock_guard<std::mutex> lock(mu_);
  kickout_answer_ = answer;
}

void SimLine::SetRole(const std::string& role) {
  std::lock_guard<std::mutex> lock(mu_);
  role_ = role;
}

void SimLine::SetApiVersion(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  api_version_ = text;
}

void SimLine::SetCallList(const KtCallList& list) {
  std::lock_guard<std::mutex> lock(mu_);
  call_list_ = list;
}

void SimLine::FailNext(const std::string& op, const std::string& message, bool com_error) {
  std::lock_guard<std::mutex> lock(mu_);
  // Each queued failure is thrown by exactly one later call of that operation, in the order
  // queued.
  failures_[op].push_back({message, com_error});
}

void SimLine::Ring(const std::string& caller, const std::string& callee, const std::string& result,
                   const std::string& seq, const std::string& data) {
  std::lock_guard<std::mutex> lock(mu_);
  // Every attached control only queues the event here, so no handler runs while mu_ is held.
  for (SimKtControl* c : controls_) c->PostCid(caller, callee, result, seq, data);
}

void SimLine::Connect(int code) {
  std::lock_guard<std::mutex> lock(mu_);
  for (SimKtControl* c : controls_) c->PostConnect(code);
}

void SimLine::Answer(int code) {
  std::lock_guard<std::mutex> lock(mu_);
  // Sends an answer event straight away, without DecideLogin, scripts or delay.
  for (SimKtControl* c : controls_) c->PostLogin(code);
}

void SimLine::SetLgAccount(const std::string& id, const std::string& password) {
  std::lock_guard<std::mutex> lock(mu_);
  lg_accounts_[id] = password;
}

void SimLine::ScriptLgAnswers(const std::vector<std::optional<std::string>>& answers) {
  std::lock_guard<std::mutex> lock(mu_);
  lg_answers_.insert(lg_answers_.end(), answers.begin(), answers.end());
}

void SimLine::SetLgAnswerDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mu_);
  lg_answer_delay_ = delay;
}

void SimLine::LgRing(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  for (SimLgControl* c : lg_controls_) c->PostRing(text);
}

void SimLine::LgNetworkError() {
  std::lock_guard<std::mutex> lock(mu_);
  for (SimLgControl* c : lg_controls_) c->PostNetworkError();
}

void SimLine::LgAnswer(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  for (SimLgControl* c : lg_controls_) c->PostLoginResult(text);
}

std::vector<SimCall> SimLine::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::size_t SimLine::LiveControls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return controls_.size();
}

std::size_t SimLine::LiveLgControls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lg_controls_.size();
}

std::uint16_t SimLine::StartChannel() {
  std::lock_guard<std::mutex> lock(channel_mu_);
  // Only one attempt is made: after a failure, channel_tried_ keeps later calls from retrying, and
  // they return 0.
  if (!channel_ && !channel_tried_) {
    channel_tried_ = true;
    try {
      channel_ =
          std::make_unique<LoopbackHttpServer>(ChannelPortFromEnv(), [this](const Request& r) {
            try {
              return HandleChannel(*this, r);
            } catch (const BadRequest& e) {
              return Reply(400, {{"error", e.what}});
            }
          });
    } catch (const std::exception& e) {
      // Another daemon or test may hold the port: the line then simply has no channel.
      std::fprintf(stderr, "simulated carrier line: no control channel (%s)\n", e.what());
    }
  }
  return channel_ ? channel_->port() : 0;
}

std::uint16_t SimLine::ChannelPort() const {
  std::lock_guard<std::mutex> lock(channel_mu_);
  return channel_ ? channel_->port() : 0;
}

void SimLine::Attach(SimKtControl* control) {
  std::lock_guard<std::mutex> lock(mu_);
  controls_.push_back(control);
}

void SimLine::Detach(SimKtControl* control) {
  std::lock_guard<std::mutex> lock(mu_);
  controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
}

void SimLine::Record(const std::string& op, std::vector<std::string> args) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back({op, std::move(args)});
}

// The failure is taken out under the lock and thrown only after the lock is released.
void SimLine::ThrowIfScripted(const std::string& op) {
  std::optional<Failure> failure;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = failures_.find(op);
    if (it == failures_.end() || it->second.empty()) return;
    failure = std::move(it->second.front());
    it->second.pop_front();
  }
  throw CarrierError(failure->message, failure->com_error);
}

// Scripted codes come first. With no accounts, both id and password non-empty gives 200, otherwise
// 401. With accounts, an unknown id gives 401 and a wrong password 405. Only 200 takes a scripted
// answer (which may be none) or the default 200, plus the delay. For example, with accounts {a:p},
// Login(a,x) returns 405 with no event.
SimLine::LoginOutcome SimLine::DecideLogin(const std::string& id, const std::string& password) {
  std::lock_guard<std::mutex> lock(mu_);
  LoginOutcome out;
  if (!login_codes_.empty()) {
    out.code = login_codes_.front();
    login_codes_.pop_front();
  } else if (accounts_.empty()) {
    out.code = !id.empty() && !password.empty() ? 200 : 401;
  } else {
    auto it = accounts_.find(id);
    out.code = it == accounts_.end() ? 401 : it->second == password ? 200 : 405;
  }
  if (out.code == 200) {
    if (!answers_.empty()) {
      out.answer = answers_.front();
      answers_.pop_front();
    } else {
      out.answer = 200;
    }
    out.delay = answer_delay_;
  }
  return out;
}

std::optional<int> SimLine::KickOutAnswer() const {
  std::lock_guard<std::mutex> lock(mu_);
  return kickout_answer_;
}

void SimLine::Attach(SimLgControl* control) {
  std::lock_guard<std::mutex> lock(mu_);
  lg_controls_.push_back(control);
}

void SimLine::Detach(SimLgControl* control) {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase(lg_controls_, control);
}

// A scripted answer wins and skips the account check; an empty one means no result event at all.
// Without one, accounts decide as in DecideLogin, but the only results are success and failure.
SimLine::LgLoginOutcome SimLine::DecideLgLogin(const std::string& id, const std::string& password) {
  std::lock_guard<std::mutex> lock(mu_);
  LgLoginOutcome out;
  out.delay = lg_answer_delay_;
  if (!lg_answers_.empty()) {
    out.answer = lg_answers_.front();
    lg_answers_.pop_front();
    return out;
  }
  bool ok;
  if (lg_accounts_.empty()) {
    ok = !id.empty() && !password.empty();
  } else {
    auto it = lg_accounts_.find(id);
    ok = it != lg_accounts_.end() && it->second == password;
  }
  out.answer = ok ? kSimLgLoginSuccess : kSimLgLoginFailure;
  return out;
}

std::string SimLine::Role() const {
  std::lock_guard<std::mutex> lock(mu_);
  return role_;
}

std::string SimLine::ApiVersion() const {
  std::lock_guard<std::mutex> lock(mu_);
  return api_version_;
}

KtCallList SimLine::CallList() const {
  std::lock_guard<std::mutex> lock(mu_);
  return call_list_;
}

// ---- SimEventQueue ----

SimEventQueue::SimEventQueue(MainLoop& loop)
    : loop_(loop), self_(std::make_shared<SimEventQueue*>(this)) {}

// Pending timers are stopped. self_ dies with the queue, so posted tasks holding a weak reference
// to it find it expired and do nothing.
SimEventQueue::~SimEventQueue() {
  for (auto id : timers_) loop_.StopTimer(id);
}

// There are two stages: a task is posted now, and when it runs, fn is either called at once (delay
// of zero or less) or a timer is started. The timer id sits in a shared_ptr because it is known
// only after StartTimer returns, yet the callback needs it.
void SimEventQueue::Later(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::weak_ptr<SimEventQueue*> weak = self_;
  loop_.Post([weak, delay, fn = std::move(fn)] {
    auto alive = weak.lock();
    if (!alive) return;
    SimEventQueue& queue = **alive;
    if (delay.count() <= 0) return fn();
    auto id = std::make_shared<MainLoop::TimerId>(MainLoop::kNoTimer);
    *id = queue.loop_.StartTimer(static_cast<std::uint32_t>(delay.count()), [weak, id, fn] {
      auto alive = weak.lock();
      if (!alive) return;
      SimEventQueue& q = **alive;
      // The timer is stopped on its first firing, so fn runs once, and its id is removed from
      // timers_ so the destructor does not stop it again.
      q.loop_.StopTimer(*id);
      std::erase(q.timers_, *id);
      fn();  // last: it may destroy the control, and this queue with it
    });
    // If no timer could be started, fn never runs and nothing is tracked.
    if (*id != MainLoop::kNoTimer) queue.timers_.push_back(*id);
  });
}

// ---- SimKtControl ----

SimKtControl::SimKtControl(MainLoop& loop) : events_(loop) {
  // The first control built starts the channel; later calls find it already started, or already
  // tried.
  SimLine::Instance().StartChannel();
  SimLine::Instance().Attach(this);
}

SimKtControl::~SimKtControl() { SimLine::Instance().Detach(this); }

void SimKtControl::Enter(const std::string& op, std::vector<std::string> args) {
  SimLine& line = SimLine::Instance();
  // The call is recorded before any scripted failure is thrown, so failed calls still appear in
  // the record.
  line.Record(op, std::move(args));
  line.ThrowIfScripted(op);
}

void SimKtControl::Later(std::chrono::milliseconds delay, std::function<void(SimKtControl&)> fn) {
  events_.Later(delay, [this, fn = std::move(fn)] { fn(*this); });
}

void SimKtControl::PostCid(const std::string& caller, const std::string& callee,
                           const std::string& result, const std::string& seq,
                           const std::string& data) {
  // An empty delay means the event runs on a later loop turn, never inside PostCid itself.
  Later({}, [=](SimKtControl& c) {
    auto handler = c.OnEventCID;
    if (!handler) return;
    internal::RaiseEvent("OnEventCID", c.OnLogLine,
                         [&] { handler(caller, callee, result, seq, data); });
  });
}

void SimKtControl::PostConnect(int code) {
  Later({}, [code](SimKtControl& c) {
    auto handler = c.OnEventConnect;
    if (handler) internal::RaiseEvent("OnEventConnect", c.OnLogLine, [&] { handler(code); });
  });
}

void SimKtControl::PostLogin(int code, std::chrono::milliseconds delay) {
  Later(delay, [code](SimKtControl& c) {
    // Code 200 opens the session, 300 or 400 ends it, and any other code leaves it as it is.
    if (code == 200) c.session_ = true;
    if (code == 300 || code == 400) c.session_ = false;
    auto handler = c.OnEventLogin;
    if (handler) internal::RaiseEvent("OnEventLogin", c.OnLogLine, [&] { handler(code); });
  });
}

int SimKtControl::Login(int server, const std::string& auth_key, const std::string& id,
                        const std::string& password) {
  Enter("Login", {std::to_string(server), auth_key, id, password});
  auto outcome = SimLine::Instance().DecideLogin(id, password);
  // The return code answers at once; the answer, if any, arrives later as an OnEventLogin event.
  if (outcome.answer) PostLogin(*outcome.answer, outcome.delay);
  return outcome.code;
}

int SimKtControl::LoginKickOut() {
  Enter("LoginKickOut", {});
  // Always returns 0; an answer event follows only when a kickout answer is scripted.
  if (auto answer = SimLine::Instance().KickOutAnswer()) PostLogin(*answer);
  return 0;
}

// Like the carrier's control, a logout is answered only when a session exists:
// the login button logs out before every login, and an answer 300 arriving
// after the new login's 200 would end the new session.
void SimKtControl::Logout() {
  Enter("Logout", {});
  // session_ is cleared only when the 300 event runs 50 ms later, not here.
  if (session_) PostLogin(300, kLogoutAnswerDelay);
}

int SimKtControl::SetApiMode(int mode, int on) {
  Enter("SetApiMode", {std::to_string(mode), std::to_string(on)});
  return 0;
}

std::string SimKtControl::GetEnv(const std::string& group, const std::string& name) {
  Enter("GetEnv", {group, name});
  // Only the AUTH/RIGHT pair is answered, with the scripted role; every other pair gives an empty
  // string.
  return group == "AUTH" && name == "RIGHT" ? SimLine::Instance().Role() : std::string();
}

std::string SimKtControl::GetApiVer() {
  Enter("GetApiVer", {});
  return SimLine::Instance().ApiVersion();
}

KtCallList SimKtControl::GetCallList(int kind, int start, int count) {
  // The arguments are only recorded; every call returns the whole scripted list.
  Enter("GetCallList", {std::to_string(kind), std::to_string(start), std::to_string(count)});
  return SimLine::Instance().CallList();
}

void SimKtControl::HelpEx(int server) { Enter("HelpEx", {std::to_string(server)}); }

void SimKtControl::FindPasswdEx(int server) { Enter("FindPasswdEx", {std::to_string(server)}); }

void SimKtControl::SetMyInfo() { Enter("SetMyInfo", {}); }

int SimKtControl::LineJoin(const std::string& auth_key) {
  Enter("LineJoin", {auth_key});
  return 0;
}

// ---- SimLgControl ----

SimLgControl::SimLgControl(MainLoop& loop) : events_(loop) {
  SimLine::Instance().StartChannel();
  SimLine::Instance().Attach(this);
}

SimLgControl::~SimLgControl() { SimLine::Instance().Detach(this); }

void SimLgControl::Enter(const std::string& op, std::vector<std::string> args) {
  SimLine& line = SimLine::Instance();
  line.Record(op, std::move(args));
  line.ThrowIfScripted(op);
}

void SimLgControl::PostRing(const std::string& text) {
  // LG events use the same queue as KT events, so they run from the main loop and are dropped once
  // this control is destroyed.
  events_.Later({}, [this, text] {
    auto handler = OnSendRingEvent;
    if (handler) internal::RaiseEvent("OnSendRingEvent", OnLogLine, [&] { handler(text); });
  });
}

void SimLgControl::PostNetworkError() {
  events_.Later({}, [this] {
    auto handler = OnSendNetworkErrorEvent;
    if (handler) internal::RaiseEvent("OnSendNetworkErrorEvent", OnLogLine, [&] { handler(); });
  });
}

void SimLgControl::PostLoginResult(const std::string& text, std::chrono::milliseconds delay) {
  events_.Later(delay, [this, text] {
    auto handler = OnSendLoginResultEvent;
    if (handler) {
      internal::RaiseEvent("OnSendLoginResultEvent", OnLogLine, [&] { handler(text); });
    }
  });
}

void SimLgControl::SetAutoReconnect(int seconds) {
  Enter("SetAutoReconnect", {std::to_string(seconds)});
}

void SimLgControl::SetSeedEncryption() { Enter("SetSeedEncryption", {}); }

bool SimLgControl::LoginServer(const std::string& id, const std::string& password,
                               const std::string& server) {
  Enter("LoginServer", {id, password, server});
  auto outcome = SimLine::Instance().DecideLgLogin(id, password);
  // The result event follows only when DecideLgLogin gave an answer.
  if (outcome.answer) PostLoginResult(*outcome.answer, outcome.delay);
  // Always returns true; success or failure is told only by the later result event.
  return true;
}

// Like LG U+'s control: a disconnection is reported by no event.
void SimLgControl::DisconnectServer() { Enter("DisconnectServer", {}); }

}  // namespace zucid
