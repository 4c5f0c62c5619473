// The KT control layer: the simulated line (defaults, scripts, events on the
// main thread, failures), its HTTP control channel, the loopback HTTP server
// under it, and on Windows the ActiveX wrapper against a stand-in object.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon/carrier/control_factory.h"
#include "daemon/carrier/kt_control.h"
#include "daemon/carrier/sim/sim_carrier.h"
#include "platform/http_client.h"
#include "platform/loopback_http_server.h"
#include "platform/main_loop.h"
#include "tests/unit/test_support.h"

#ifdef _WIN32
#include <windows.h>

#include <ocidl.h>
#include <oleauto.h>
#include <olectl.h>

#include "platform/process_guard.h"
#include "platform/system_library_win.h"
#include "tests/unit/com_event_support_win.h"
#endif

namespace zucid {
namespace {

using namespace std::chrono_literals;
// Upper bound for every wait in this file: main-loop pumping, condition variables and the handler
// rendezvous. A wait that runs out fails its assertion instead of hanging the run.
constexpr auto kPatience = 30s;

// Sets or clears a process-wide variable. An empty value removes it on both platforms: unsetenv on
// POSIX, and _putenv_s given an empty value on Windows.
void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  if (*value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// Before any control exists: the channel takes any free port, never the
// demo's fixed one.
const bool kChannelOnAnyPort = [] {
  // The lambda runs during static initialization, before main and before any test body, so the
  // first control to start the channel already sees "0". The port it actually gets is read back
  // later through ChannelPort.
  SetEnv("ZUCID_SIM_PORT", "0");
  return true;
}();

// ---- a raw HTTP client, for what PostJson cannot send ----

struct Reply {
  // Stays 0 unless a response was read; Fetch itself never returns without one.
  int status = 0;
  std::string body;
  // Keyed by the field name as the server spelled it; a repeated field keeps its last value.
  std::map<std::string, std::string> headers;
};

// One blocking HTTP/1.1 exchange over a fresh connection to 127.0.0.1. A failed connect, write or
// read throws boost::system::system_error out of the call, which gtest reports as an error in the
// test. The socket closes when it goes out of scope.
Reply Fetch(std::uint16_t port, const std::string& method, const std::string& target,
            const std::string& body = "",
            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  namespace net = boost::asio;
  namespace http = boost::beast::http;
  net::io_context ioc;
  net::ip::tcp::socket socket(ioc);
  socket.connect({net::ip::make_address_v4("127.0.0.1"), port});
  http::request<http::string_body> req(http::string_to_verb(method), target, 11);
  req.set(http::field::host, "127.0.0.1");
  for (const auto& [name, value] : headers) req.set(name, value);
  req.body() = body;
  // Sets Content-Length from the body, even when it is empty, so the server knows where the
  // request ends.
  req.prepare_payload();
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  Reply out{static_cast<int>(res.result_int()), res.body(), {}};
  // Copies every response field, including those the server adds itself, so tests can look up
  // their own headers by name.
  for (const auto& f : res) out.headers[std::string(f.name_string())] = std::string(f.value());
  return out;
}

// ---- the simulated line ----

struct Events {
  // Each vector keeps codes in arrival order. all_on_main starts true and every handler ANDs its
  // own check into it, so a single delivery off the main thread leaves it false for the rest of
  // the test.
  std::vector<int> logins, connects;
  std::vector<std::vector<std::string>> cids;
  bool all_on_main = true;
};

// SimLine is a process-wide singleton, so its state is reset both before and after each test.
// ZUCID_CARRIER=sim makes CreateKtControl build the simulated control; the Windows test below
// shows UseSimulatedCarrier following that variable.
class SimLineTest : public ::testing::Test {
 protected:
  SimLineTest() {
    SetEnv("ZUCID_CARRIER", "sim");
    // Clears whatever an earlier test configured: accounts, scripts, role, call list and pending
    // failures.
    line_.Reset();
  }
  ~SimLineTest() override { line_.Reset(); }

  std::unique_ptr<KtControl> NewControl(Events* events) {
    auto control = CreateKtControl(*loop_, nullptr);
    Wire(*control, events);
    return control;
  }

  // Every handler checks the thread before recording, so the test can prove that delivery happens
  // on the main loop.
  void Wire(KtControl& control, Events* e) {
    control.OnEventLogin = [this, e](int code) {
      e->all_on_main = e->all_on_main && loop_->IsMainThread();
      e->logins.push_back(code);
    };
    control.OnEventConnect = [this, e](int code) {
      e->all_on_main = e->all_on_main && loop_->IsMainThread();
      e->connects.push_back(code);
    };
    control.OnEventCID = [this, e](const std::string& a, const std::string& b, const std::string& c,
                                   const std::string& d, const std::string& f) {
      e->all_on_main = e->all_on_main && loop_->IsMainThread();
      e->cids.push_back({a, b, c, d, f});
    };
  }

  // Everything raised so far has arrived once a marker raised now has.
  void Drain(Events& e) {
    // Counting from the current size leaves earlier connect events in place. Only the marker added
    // by this call is popped.
    const std::size_t before = e.connects.size();
    line_.Connect(-999);
    // The marker is raised after everything already queued. Once it arrives, every earlier event
    // for this control has arrived too, given in-order delivery.
    ASSERT_TRUE(loop_->RunUntil([&] { return e.connects.size() > before; }, kPatience));
    // Removes the -999 marker, so tests never see it among their own connect codes.
    e.connects.pop_back();
  }

  // Returns false if done() is still false after kPatience. Callers wrap it in ASSERT_TRUE.
  bool PumpUntil(const std::function<bool()>& done) { return loop_->RunUntil(done, kPatience); }

  // A reference to the singleton; it is shared by all tests and outlives each fixture.
  SimLine& line_ = SimLine::Instance();
  std::unique_ptr<MainLoop> loop_ = MainLoop::Create();
};

// Login returns its immediate code, and the answer arrives later as an event. With no accounts
// set, any non-empty ID and password gets 200 and an answer of 200, while an empty field gets 401
// and no answer. With the account set, a wrong password gets 405 and an unknown ID gets 401.
TEST_F(SimLineTest, LoginAnswersByAccountWithTheAnswerOnlyAfterAnImmediate200) {
  struct Case {
    const char* what;
    bool with_account;  // account "kim" / "pw1"
    std::string id, password;
    int code;
    std::vector<int> answers;
  } cases[] = {
      {"no accounts: anyone", false, "anyone", "x", 200, {200}},
      {"no accounts: empty password", false, "anyone", "", 401, {}},
      {"no accounts: empty ID", false, "", "x", 401, {}},
      {"matching account", true, "kim", "pw1", 200, {200}},
      {"wrong password", true, "kim", "pw2", 405, {}},
      {"unknown ID", true, "lee", "pw1", 401, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The account from an earlier case would otherwise still be set.
    line_.Reset();
    // With no delay the answer is queued before Drain raises its marker, so Drain is enough to
    // wait for it.
    line_.SetAnswerDelay(0ms);
    if (c.with_account) line_.SetAccount("kim", "pw1");
    Events e;
    auto control = NewControl(&e);
    EXPECT_EQ(control->Login(1, "key", c.id, c.password), c.code);
    // The answer is never delivered inside Login itself, only later through the loop.
    EXPECT_TRUE(e.logins.empty()) << "answered inside the call";
    Drain(e);
    EXPECT_EQ(e.logins, c.answers);
    EXPECT_TRUE(e.all_on_main);
  }
}

// Login codes are taken in order. Only logins that return 200 consume an answer, and std::nullopt
// means no answer event at all. Once both scripts run out, the defaults apply again.
TEST_F(SimLineTest, ScriptedCodesAndAnswersAreTakenInOrder) {
  line_.ScriptLogin({301, 1601, 200, 200, 1702});
  line_.ScriptAnswers({std::nullopt, 408});
  line_.SetAnswerDelay(0ms);
  Events e;
  auto control = NewControl(&e);
  std::vector<int> codes;
  // Drain after each login keeps every answer attributed to its own login before the next one
  // starts. Trace: 301 and 1601 raise nothing, the first 200 gets "none", the second gets 408,
  // 1702 raises nothing, and the sixth gets the default 200.
  for (int i = 0; i < 6; ++i) {
    codes.push_back(control->Login(0, "key", "kim", "pw"));
    Drain(e);
  }
  // The 200s take the answers in turn ("none", then 408); the sixth login is
  // past the script and answered by default.
  EXPECT_EQ(codes, (std::vector<int>{301, 1601, 200, 200, 1702, 200}));
  EXPECT_EQ(e.logins, (std::vector<int>{408, 200}));
}

TEST_F(SimLineTest, AnswerComesNoEarlierThanItsDelay) {
  line_.SetAnswerDelay(300ms);
  Events e;
  auto control = NewControl(&e);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(control->Login(1, "key", "kim", "pw"), 200);
  ASSERT_TRUE(PumpUntil([&] { return !e.logins.empty(); }));
  // Measured against 290 ms, 10 ms under the 300 ms delay set above.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
  EXPECT_EQ(e.logins, std::vector<int>{200});
}

// Logout answers 300 only after a login has been answered 200. LoginKickOut returns 0 and raises
// no answer unless SetKickOutAnswer has given it a code.
TEST_F(SimLineTest, LogoutAnswers300OnlyInASessionAndKickOutOnlyWhenScripted) {
  Events e;
  auto control = NewControl(&e);
  control->Logout();  // no session: no answer
  Drain(e);
  EXPECT_TRUE(e.logins.empty());

  ASSERT_EQ(control->Login(1, "key", "kim", "pw"), 200);
  ASSERT_TRUE(PumpUntil([&] { return !e.logins.empty(); }));
  control->Logout();
  // The 300 is not delivered inside Logout; it needs the loop to run.
  EXPECT_EQ(e.logins, std::vector<int>{200});
  ASSERT_TRUE(PumpUntil([&] { return e.logins.size() == 2; }));
  EXPECT_EQ(e.logins, (std::vector<int>{200, 300}));

  // Without a configured kick-out answer, the call only returns 0.
  EXPECT_EQ(control->LoginKickOut(), 0);
  Drain(e);
  EXPECT_EQ(e.logins, (std::vector<int>{200, 300}));

  line_.SetKickOutAnswer(200);
  EXPECT_EQ(control->LoginKickOut(), 0);
  Drain(e);
  EXPECT_EQ(e.logins, (std::vector<int>{200, 300, 200}));
}

// Events raised from another thread are handed to each live control and delivered on the main
// thread, in the order they were raised. A control destroyed before its queued event runs receives
// nothing.
TEST_F(SimLineTest, LineEventsReachEveryLiveControlOnTheMainThreadOnly) {
  Events first, second, gone;
  auto a = NewControl(&first);
  auto b = NewControl(&second);
  {
    auto c = NewControl(&gone);
    // The answer is queued for all three controls; c is destroyed before the loop runs it.
    line_.Answer(401);  // queued for c, which goes before it runs
  }
  // The destroyed control no longer counts.
  EXPECT_EQ(line_.LiveControls(), 2u);
  std::thread other([&] {
    // The Korean text must come through unchanged into the CID event.
    line_.Ring("01012345678", "0212345678", "201", "17", "홍길동 고객");
    line_.Connect(-2);
    line_.Answer(400);
  });
  other.join();
  // Each surviving control waits for two answers: 401 from before the thread started and 400 from
  // the thread.
  ASSERT_TRUE(PumpUntil([&] { return first.logins.size() == 2 && second.logins.size() == 2; }));
  for (const Events* e : {&first, &second}) {
    ASSERT_EQ(e->cids.size(), 1u);
    EXPECT_EQ(e->cids[0],
              (std::vector<std::string>{"01012345678", "0212345678", "201", "17", "홍길동 고객"}));
    EXPECT_EQ(e->connects, std::vector<int>{-2});
    EXPECT_EQ(e->logins, (std::vector<int>{401, 400}));
    EXPECT_TRUE(e->all_on_main);
  }
  EXPECT_TRUE(gone.logins.empty());
}

// A pending answer timer is tied to its control: destroying the control stops the answer from ever
// arriving.
TEST_F(SimLineTest, PendingAnswerDiesWithItsControl) {
  line_.SetAnswerDelay(30ms);
  Events dead, alive;
  auto first = NewControl(&dead);
  auto second = NewControl(&alive);
  first->Login(1, "k", "a", "b");
  // Let the answer's timer start, then drop the control before it fires.
  loop_->ProcessPending();
  // Destroys the first control after its 30 ms answer has been scheduled but before it fires.
  first.reset();
  // The second control's answer comes at 100 ms, well after the first control's 30 ms timer would
  // have fired. By the time alive is answered, dead would already have been if its answer had
  // survived.
  line_.SetAnswerDelay(100ms);
  second->Login(1, "k", "a", "b");
  ASSERT_TRUE(PumpUntil([&] { return !alive.logins.empty(); }));
  EXPECT_TRUE(dead.logins.empty());
}

TEST_F(SimLineTest, QueriesCallListAndTheRecordOfCalls) {
  Events e;
  auto control = NewControl(&e);
  // "1" is the default role the line reports for AUTH/RIGHT. SetRole changes it, and other keys
  // read as empty.
  EXPECT_EQ(control->GetEnv("AUTH", "RIGHT"), "1");
  line_.SetRole("3");
  EXPECT_EQ(control->GetEnv("AUTH", "RIGHT"), "3");
  EXPECT_EQ(control->GetEnv("AUTH", "OTHER"), "");
  EXPECT_EQ(control->GetApiVer(), "KTOpenAPI 1.0.0.1 [SIM]");
  // Until SetCallList is called, the line reports no list at all, which is distinct from an empty
  // array.
  EXPECT_FALSE(control->GetCallList(1, 0, 300).is_array);

  KtCallList list;
  list.is_array = true;
  KtCallItem item;
  item.Caller = "01011112222";
  item.Kind = "1";
  item.WhowhoSpamDesc = std::nullopt;
  list.items = {std::nullopt, item};
  // A nullopt item comes back as an empty element. Unset optional fields such as Date stay unset.
  line_.SetCallList(list);
  KtCallList got = control->GetCallList(1, 0, 300);
  ASSERT_TRUE(got.is_array);
  ASSERT_EQ(got.items.size(), 2u);
  EXPECT_FALSE(got.items[0]);
  ASSERT_TRUE(got.items[1]);
  EXPECT_EQ(got.items[1]->Caller, "01011112222");
  EXPECT_EQ(got.items[1]->Kind, "1");
  EXPECT_FALSE(got.items[1]->Date);

  EXPECT_EQ(control->SetApiMode(8, 1), 0);
  EXPECT_EQ(control->LineJoin("key"), 0);
  control->HelpEx(1);
  control->FindPasswdEx(0);
  control->SetMyInfo();
  // The line records each control operation with its arguments as text. The last five are checked
  // here.
  auto calls = line_.Calls();
  // Guards the slice below, which needs at least five entries.
  ASSERT_GE(calls.size(), 5u);
  std::vector<SimCall> tail(calls.end() - 5, calls.end());
  EXPECT_EQ(tail, (std::vector<SimCall>{{"SetApiMode", {"8", "1"}},
                                        {"LineJoin", {"key"}},
                                        {"HelpEx", {"1"}},
                                        {"FindPasswdEx", {"0"}},
                                        {"SetMyInfo", {}}}));
}

TEST_F(SimLineTest, HandlerErrorsBecomeLogLinesAndGoNoFurther) {
  line_.SetAnswerDelay(0ms);
  Events e;
  auto control = NewControl(&e);
  std::vector<std::string> lines;
  control->OnLogLine = [&](const std::string& line) { lines.push_back(line); };
  // A std::exception becomes "[except] <handler> : <what>" with the surrounding spaces and CR/LF
  // trimmed. Any other thrown value gives "unknown exception".
  control->OnEventCID = [](const auto&...) { throw std::runtime_error("  bad caller\r\n"); };
  control->OnEventLogin = [](int) { throw 7; };
  // The ring is raised before the login's answer, so the CID line comes first in the log.
  line_.Ring("0101", "02", "201", "1", "");
  ASSERT_EQ(control->Login(1, "k", "a", "b"), 200);
  Drain(e);  // the connect events still arrive
  EXPECT_EQ(lines, (std::vector<std::string>{"[except] OnEventCID : bad caller",
                                             "[except] OnEventLogin : unknown exception"}));

  // Unset, the error is dropped and the line goes on.
  control->OnLogLine = nullptr;
  // This ring's handler still throws; with no log handler, nothing is added.
  line_.Ring("0101", "02", "201", "2", "");
  Drain(e);
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(SimLineTest, ScriptedFailuresThrowOnceEachIncludingCreation) {
  // Each FailNext fails the next call of that operation once. Without the third argument the error
  // is flagged as a COM error, as the creation failure shows.
  line_.FailNext("Create", "class not registered");
  try {
    CreateKtControl(*loop_, nullptr);
    ADD_FAILURE() << "created";
  } catch (const CarrierError& e) {
    EXPECT_TRUE(e.com_error());
    EXPECT_STREQ(e.what(), "class not registered");
  }
  Events e;
  // A second creation succeeds because the scripted failure was consumed.
  auto control = NewControl(&e);  // the failure was used up

  // false marks the error as not a COM error.
  line_.FailNext("GetEnv", "boom", false);
  line_.FailNext("Login", "down");
  try {
    control->GetEnv("AUTH", "RIGHT");
    ADD_FAILURE() << "no throw";
  } catch (const CarrierError& err) {
    EXPECT_FALSE(err.com_error());
    EXPECT_STREQ(err.what(), "boom");
  }
  EXPECT_THROW(control->Login(1, "k", "a", "b"), CarrierError);
  Drain(e);
  // A login that threw raises no answer event.
  EXPECT_TRUE(e.logins.empty()) << "a failed login answered";
  EXPECT_EQ(control->GetEnv("AUTH", "RIGHT"), "1");
  EXPECT_EQ(control->Login(1, "k", "a", "b"), 200);
}

// ---- the control channel ----

class SimChannelTest : public SimLineTest {
 protected:
  // The control is created first. The test below then requires the port read from ChannelPort to
  // be non-zero and StartChannel to return the same port.
  SimChannelTest() {
    control_ = NewControl(&events_);
    port_ = line_.ChannelPort();
  }

  // Sends a JSON POST to the channel on the loopback address. The body defaults to an empty object
  // for endpoints that take only query parameters.
  HttpResponse Post(const std::string& target, const std::string& body = "{}") {
    return PostJson("http://127.0.0.1:" + std::to_string(port_) + target, body);
  }

  Events events_;
  std::unique_ptr<KtControl> control_;
  std::uint16_t port_ = 0;
};

// Each endpoint sets the same line state that the methods used in SimLineTest set directly, so
// control calls made afterwards reflect it.
TEST_F(SimChannelTest, EndpointsDriveTheLine) {
  ASSERT_NE(port_, 0);
  // A second start hands back the port already in use.
  EXPECT_EQ(line_.StartChannel(), port_);  // one channel per process

  // 홍길동 in the query, percent-encoded.
  EXPECT_EQ(Post("/kt/ring?caller=0101234&callee=02555&result=201&seq=9&"
                 "data=%ED%99%8D%EA%B8%B8%EB%8F%99")
                .status,
            200);
  // The ring's query fields map in order to caller, callee, result, seq and data, and data is
  // percent-decoded as UTF-8.
  EXPECT_EQ(Post("/kt/connect?code=-3").status, 200);
  EXPECT_EQ(Post("/kt/answer?code=400").status, 200);
  ASSERT_TRUE(PumpUntil([&] { return !events_.logins.empty(); }));
  EXPECT_EQ(events_.cids,
            (std::vector<std::vector<std::string>>{{"0101234", "02555", "201", "9", "홍길동"}}));
  EXPECT_EQ(events_.connects, std::vector<int>{-3});
  EXPECT_EQ(events_.logins, std::vector<int>{400});
  // Also resets all_on_main for the checks that follow.
  events_ = {};

  // login lists immediate codes; answer lists the answers for 200s, where "none" means no event;
  // answer_delay_ms sets the delay; role sets AUTH/RIGHT; apiver sets GetApiVer.
  ASSERT_EQ(
      Post("/kt/script?login=1601,200&answer=none,1000&answer_delay_ms=0&role=2&apiver=V9").status,
      200);
  EXPECT_EQ(control_->Login(1, "k", "a", "b"), 1601);
  EXPECT_EQ(control_->Login(1, "k", "a", "b"), 200);  // answer "none"
  EXPECT_EQ(control_->Login(1, "k", "a", "b"), 200);  // answer 1000
  Drain(events_);
  EXPECT_EQ(events_.logins, std::vector<int>{1000});
  EXPECT_EQ(control_->GetEnv("AUTH", "RIGHT"), "2");
  EXPECT_EQ(control_->GetApiVer(), "V9");

  ASSERT_EQ(Post("/kt/account?id=kim&pw=secret").status, 200);
  EXPECT_EQ(control_->Login(1, "k", "kim", "wrong"), 405);

  // JSON null becomes an empty element. Kind given as the number 2 reads back as text "2", and a
  // null DBID stays unset, like the missing Date.
  ASSERT_EQ(Post("/kt/calllist", R"([null, {"Caller":"0101","Kind":2,"DBID":null}])").status, 200);
  KtCallList list = control_->GetCallList(1, 0, 300);
  ASSERT_TRUE(list.is_array);
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_FALSE(list.items[0]);
  EXPECT_EQ(list.items[1]->Caller, "0101");
  EXPECT_EQ(list.items[1]->Kind, "2");
  EXPECT_FALSE(list.items[1]->DBID);
  EXPECT_FALSE(list.items[1]->Date);

  ASSERT_EQ(Post("/kt/fail?op=SetMyInfo&message=nope").status, 200);
  EXPECT_THROW(control_->SetMyInfo(), CarrierError);

  // GET /kt/calls lists the recorded operations as {"op","args"} objects. The first is the Login
  // above, so nothing from before the last reset is kept.
  Reply calls = Fetch(port_, "GET", "/kt/calls");
  ASSERT_EQ(calls.status, 200);
  auto doc = nlohmann::json::parse(calls.body);
  ASSERT_FALSE(doc["calls"].empty());
  EXPECT_EQ(doc["calls"].back(),
            (nlohmann::json{{"op", "SetMyInfo"}, {"args", nlohmann::json::array()}}));
  // Arguments are recorded as text, including the integer first argument.
  EXPECT_EQ(doc["calls"][0], (nlohmann::json{{"op", "Login"}, {"args", {"1", "k", "a", "b"}}}));

  // Reset restores role "1", forgets the account (so any password passes again) and drops the call
  // list.
  ASSERT_EQ(Post("/kt/reset").status, 200);
  EXPECT_EQ(control_->GetEnv("AUTH", "RIGHT"), "1");
  EXPECT_EQ(control_->Login(1, "k", "kim", "wrong"), 200);
  EXPECT_FALSE(control_->GetCallList(1, 0, 300).is_array);
}

// Refused requests get 400 with a JSON body holding an "error" key. An unknown path gets 404.
TEST_F(SimChannelTest, BadRequestsAreRefusedAndChangeNothing) {
  ASSERT_NE(port_, 0);
  struct Case {
    const char* target;
    const char* body;
    int status;
  } cases[] = {
      {"/kt/connect", "{}", 400},
      {"/kt/answer?code=abc", "{}", 400},
      {"/kt/script?login=200&answer=x", "{}", 400},
      {"/kt/script?answer_delay_ms=-5", "{}", 400},
      {"/kt/account?pw=x", "{}", 400},
      {"/kt/calllist", "{\"not\":\"array\"}", 400},
      {"/kt/calllist", "[{\"Caller\":[1]}]", 400},
      {"/kt/calllist", "[", 400},
      {"/kt/nothing", "{}", 404},
  };
  // Together the cases cover a missing or non-numeric code, an unknown answer word, a negative
  // delay, an account without id, a call list that is not an array, an element with a field of the
  // wrong type, and JSON that does not parse.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    HttpResponse r = Post(c.target, c.body);
    EXPECT_EQ(r.status, c.status);
    // Only 400 replies are required to carry the error body.
    if (c.status == 400) {
      EXPECT_NE(r.body.find("\"error\""), std::string::npos) << r.body;
    }
  }
  // The refused script queued nothing, not even its valid half.
  EXPECT_EQ(control_->Login(1, "k", "a", "b"), 200);
}

// A non-object element does not refuse the request, unlike an object whose field has the wrong
// type. It is stored and later reads as an unreadable element.
TEST_F(SimChannelTest, CallListCanHoldElementsThatCannotBeRead) {
  ASSERT_NE(port_, 0);
  ASSERT_EQ(Post("/kt/calllist", R"([null, 5, "x", {"Caller":"0101"}])").status, 200);
  KtCallList list = control_->GetCallList(1, 0, 300);
  ASSERT_TRUE(list.is_array);
  ASSERT_EQ(list.items.size(), 4u);
  EXPECT_FALSE(list.items[0]);
  // A null element is empty but not unreadable; the two states stay distinct.
  EXPECT_FALSE(list.items[0].unreadable());
  EXPECT_FALSE(list.items[1]);
  // The reason names the element's index and its JSON text.
  EXPECT_EQ(list.items[1].reason(), "GetCallList: element 1 is not an object: 5");
  EXPECT_EQ(list.items[2].reason(), "GetCallList: element 2 is not an object: \"x\"");
  ASSERT_TRUE(list.items[3]);
  EXPECT_FALSE(list.items[3].unreadable());
  EXPECT_EQ(list.items[3]->Caller, "0101");
}

// ---- the loopback server ----

TEST(LoopbackHttpServerTest, RequestAndResponseRoundTrip) {
  // The handler runs on a server thread, so what it saw is handed over under the mutex.
  std::mutex mu;
  std::optional<LoopbackHttpServer::Request> seen;
  LoopbackHttpServer server(0, [&](const LoopbackHttpServer::Request& r) {
    std::lock_guard<std::mutex> lock(mu);
    seen = r;
    // The response's status, headers and body pass through as given; the body echoes the request
    // body.
    return LoopbackHttpServer::Response{201, {{"X-Reply", "yes"}}, "answer:" + r.body};
  });
  // The target mixes a percent-encoded path, a repeated key, '+' for a space, UTF-8 percent
  // escapes and a key without '='.
  Reply reply = Fetch(server.port(), "PUT", "/a/b%20c?x=1&name=%ED%99%8D+gil&x=2&flag", "payload",
                      {{"X-Custom-Header", "Value"}});
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, "answer:payload");
  EXPECT_EQ(reply.headers["X-Reply"], "yes");

  std::lock_guard<std::mutex> lock(mu);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->method, "PUT");
  // target is the raw request target. path is the part before '?' and stays percent-encoded.
  EXPECT_EQ(seen->target, "/a/b%20c?x=1&name=%ED%99%8D+gil&x=2&flag");
  EXPECT_EQ(seen->path, "/a/b%20c");
  // Query values are decoded, with '+' read as a space. For a repeated key the last value wins
  // ("x" is "2"), and a bare key maps to "".
  EXPECT_EQ(seen->query,
            (std::map<std::string, std::string>{{"x", "2"}, {"name", "홍 gil"}, {"flag", ""}}));
  // Request header names are lowercased.
  EXPECT_EQ(seen->headers["x-custom-header"], "Value");
  EXPECT_EQ(seen->body, "payload");
}

// Four clients must be served at once. One handler that throws must turn into a 500 whose body is
// the exception text.
TEST(LoopbackHttpServerTest, HandlersRunConcurrentlyAndAThrowingOneGives500) {
  constexpr int kClients = 4;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  bool all_met = false;
  LoopbackHttpServer server(0, [&](const LoopbackHttpServer::Request& r) {
    if (r.path == "/throw") throw std::runtime_error("handler failed");
    // Each handler waits for all the others: only handlers that run side by
    // side get through.
    std::unique_lock<std::mutex> lock(mu);
    // Each arrival wakes the others, which recheck whether all four are inside.
    ++inside;
    cv.notify_all();
    // If handlers ran one at a time, the first would wait out kPatience and all four would see
    // false. The "|| all_met" keeps a true from any handler from being overwritten by a later
    // false.
    all_met = cv.wait_for(lock, kPatience, [&] { return inside >= kClients; }) || all_met;
    // Echoing n ties each reply to the client that sent it.
    return LoopbackHttpServer::Response{200, {}, r.query.at("n")};
  });
  std::vector<std::thread> clients;
  std::vector<Reply> replies(kClients);
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(
        [&, i] { replies[i] = Fetch(server.port(), "GET", "/?n=" + std::to_string(i)); });
  }
  for (auto& t : clients) t.join();
  EXPECT_TRUE(all_met);
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(replies[i].body, std::to_string(i));

  // The handler throws before touching the rendezvous, so this request needs no other client.
  Reply failed = Fetch(server.port(), "GET", "/throw");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "handler failed");
}

// Destroying the server blocks until running handlers finish. Connections with no request in
// flight are closed.
TEST(LoopbackHttpServerTest, ShutdownWaitsForRunningHandlersAndDropsIdleConnections) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  std::atomic<bool> handler_done{false};
  auto server = std::make_unique<LoopbackHttpServer>(0, [&](const LoopbackHttpServer::Request& r) {
    if (r.path == "/slow") {
      std::unique_lock<std::mutex> lock(mu);
      entered = true;
      cv.notify_all();
      // Holds the handler inside until the test releases it, after the server's destruction has
      // begun.
      cv.wait(lock, [&] { return release; });
      handler_done = true;
    }
    return LoopbackHttpServer::Response{};
  });
  // Read before the server is destroyed on another thread.
  const auto port = server->port();

  // The same port cannot be had twice.
  EXPECT_THROW(LoopbackHttpServer(port, [](const auto&) { return LoopbackHttpServer::Response{}; }),
               std::runtime_error);

  // An idle keep-alive connection, and a request whose handler is still busy.
  namespace net = boost::asio;
  net::io_context ioc;
  net::ip::tcp::socket idle(ioc);
  // Connected but never sends a request, so the server holds it as an idle connection.
  idle.connect({net::ip::make_address_v4("127.0.0.1"), port});
  // The connection goes down with the server, which this client expects:
  // it reads with error codes rather than an exception caught on its own
  // thread (the 32-bit Windows build under Wine has been seen to abort while
  // unwinding such a throw in some builds).
  std::thread slow([&] {
    boost::system::error_code ec;
    net::io_context client;
    net::ip::tcp::socket socket(client);
    // Each step runs only if the previous one succeeded; the error is left in ec.
    socket.connect({net::ip::make_address_v4("127.0.0.1"), port}, ec);
    namespace http = boost::beast::http;
    http::request<http::string_body> req(http::verb::get, "/slow", 11);
    req.set(http::field::host, "127.0.0.1");
    if (!ec) http::write(socket, req, ec);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    if (!ec) http::read(socket, buffer, res, ec);
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    // Destruction starts only after the slow handler is known to be running.
    ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return entered; }));
  }
  std::atomic<bool> destroyed{false};
  // Destruction runs on its own thread so that this thread can observe it waiting.
  std::thread stopper([&] {
    server.reset();
    destroyed = true;
  });
  // Gives a destructor that did not wait 50 ms to finish. The check below catches that case but
  // cannot prove the waiting.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(destroyed);  // still waiting for the handler
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  stopper.join();
  slow.join();
  EXPECT_TRUE(handler_done);

  // The idle connection was closed.
  char byte;
  boost::system::error_code ec;
  // A closed connection makes the read fail with an error code instead of blocking.
  idle.read_some(net::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec);
}

#ifdef _WIN32
// ---- the ActiveX control (Windows) ----

std::filesystem::path ExeFolder() {
  // GetModuleFileNameW with a null module gives this executable's path; n is the count of
  // characters written.
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, n)).parent_path();
}

// Clearing ZUCID_CARRIER selects the real ActiveX path, and creating the control fails with a COM
// error whose text contains the HRESULT in hex. The variable is process-wide, so "sim" is restored
// for later tests.
TEST(KtActiveXTest, CreatingAnUnregisteredControlIsACarrierComError) {
  SetEnv("ZUCID_CARRIER", "");
  ASSERT_FALSE(UseSimulatedCarrier());
  auto loop = MainLoop::Create();
  try {
    CreateKtControl(*loop, nullptr);
    ADD_FAILURE() << "created";
  } catch (const CarrierError& e) {
    EXPECT_TRUE(e.com_error());
    EXPECT_NE(std::string(e.what()).find("0x80040154"), std::string::npos) << e.what();
  }
  SetEnv("ZUCID_CARRIER", "sim");
  EXPECT_TRUE(UseSimulatedCarrier());
}

// Makes `folder` the current folder while it lives.
class CurrentFolder {
 public:
  // The saved folder is restored in the destructor, so an ASSERT that returns early still puts it
  // back.
  explicit CurrentFolder(const std::filesystem::path& folder)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentFolder() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// The full path of a loaded module, used to see which folder it came from.
std::filesystem::path ModuleFile(HMODULE module) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, n));
}

// The copied DLLs are renamed or separated, so that one can only be reached through the current
// folder and the other only beside its control.
TEST(KtActiveXTest, DllsByNameNeverComeFromTheCurrentFolderYetControlsFindTheirOwn) {
  namespace fs = std::filesystem;
  const fs::path sim = ExeFolder() / "sim_kt";
  auto planted = testing::MakeTempFolder("planted");
  auto control = testing::MakeTempFolder("control");
  // The planted copy sits only in what becomes the current folder.
  fs::copy_file(sim / "KTOpenAPI.dll", planted / "zucid_planted.dll");
  fs::copy_file(sim / "SimControl.dll", control / "SimControl.dll");
  fs::copy_file(sim / "SimCompanion.dll", control / "SimCompanion.dll");
  {
    CurrentFolder cwd(planted);
    // What a planted DLL would get by default: loaded by its bare name.
    HMODULE by_name = LoadLibraryW(L"zucid_planted.dll");
    ASSERT_NE(by_name, nullptr) << "the plant is not found even without the guard";
    FreeLibrary(by_name);
    // LoadSystemLibrary does not find the plant, even before the search is restricted.
    EXPECT_EQ(LoadSystemLibrary(L"zucid_planted.dll"), nullptr);

    // Changes the DLL search for the whole process, so it also holds for the tests that follow.
    RestrictDllSearch();
    // The same bare-name load that worked above now fails.
    EXPECT_EQ(LoadLibraryW(L"zucid_planted.dll"), nullptr);
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    // A known system DLL loaded by name must come from the system directory.
    HMODULE atl = LoadSystemLibrary(L"atl.dll");
    ASSERT_NE(atl, nullptr);
    // Compared case-insensitively, since Windows paths are.
    EXPECT_EQ(lstrcmpiW(ModuleFile(atl).parent_path().c_str(), std::wstring(system, n).c_str()),
              0)
        << testing::Utf8(ModuleFile(atl));
    FreeLibrary(atl);

    // A control given by full path still loads with its companion beside it.
    EXPECT_TRUE(ProbeControlLibrary(testing::Utf8(control / "SimControl.dll")));
  }
  // Without its companion beside it, the control no longer loads.
  fs::remove(control / "SimCompanion.dll");
  EXPECT_FALSE(ProbeControlLibrary(testing::Utf8(control / "SimControl.dll")));
  fs::remove_all(planted);
  // Errors are ignored here so that a file still held open cannot fail the test.
  std::error_code ignored;  // Wine keeps a file whose load failed open
  fs::remove_all(control, ignored);
}

// A file with a DLL's name and the first bytes of an executable image is still refused, as is a
// missing file. Only the real library passes.
TEST(KtActiveXTest, ProbeLoadsARealLibraryOnly) {
  auto dir = testing::MakeTempFolder("probe");
  testing::WriteAll(dir / "KTOpenAPI.dll", "MZ this is no library");
  EXPECT_TRUE(ProbeControlLibrary(testing::Utf8(ExeFolder() / "sim_kt" / "KTOpenAPI.dll")));
  EXPECT_FALSE(ProbeControlLibrary(testing::Utf8(dir / "KTOpenAPI.dll")));
  EXPECT_FALSE(ProbeControlLibrary(testing::Utf8(dir / "missing.dll")));
  std::filesystem::remove_all(dir);
}

// A stand-in automation object: methods and properties by name, a connection
// point for one sink. Enough COM to be called as the real control is.
class FakeObject : public IDispatch, public IConnectionPointContainer, public IConnectionPoint {
 public:
  // One call as Invoke saw it, with each argument's type and its value converted to text. The name
  // is narrowed one code unit at a time, which suits the ASCII member names used here.
  struct Received {
    std::string name;
    std::vector<VARTYPE> types;
    std::vector<std::wstring> texts;
  };

  // The DISPID of a name is its index in names plus one, so 0 and negative IDs never match a
  // member.
  explicit FakeObject(std::vector<std::wstring> names) : names_(std::move(names)) {}
  // Frees what the stored VARIANTs own: strings, arrays and object references.
  virtual ~FakeObject() {
    for (auto& [id, v] : results_) VariantClear(&v);
  }

  // What a name returns; the object takes ownership of `v`.
  void Returns(const std::wstring& name, VARIANT v) {
    // A second result for the same name clears the first before replacing it.
    auto [it, fresh] = results_.try_emplace(Id(name), v);
    if (!fresh) {
      VariantClear(&it->second);
      it->second = v;
    }
  }
  // Makes the named member fail from then on with DISP_E_EXCEPTION and this description.
  void Fails(const std::wstring& name, const std::wstring& description) {
    failures_[Id(name)] = description;
  }
  IDispatch* sink() const { return sink_; }
  const std::vector<Received>& received() const { return received_; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // IConnectionPoint is not offered here; callers reach it through FindConnectionPoint.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
    } else if (IsEqualIID(riid, IID_IConnectionPointContainer)) {
      *out = static_cast<IConnectionPointContainer*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // refs_ starts at 1, so the creator holds one reference. The object deletes itself when the
  // count reaches zero.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    // Reporting no type info leaves GetIDsOfNames as the only way to find members.
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID,
                                          DISPID* ids) override {
    // Only the first name is looked up; named arguments are not supported.
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == names[0]) {
        ids[0] = static_cast<DISPID>(i + 1);
        return S_OK;
      }
    }
    // An unknown name, such as a call item property that is absent, fails with DISP_E_UNKNOWNNAME.
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* result,
                                   EXCEPINFO* error, UINT*) override {
    // Others ask too, e.g. for the default value (DISPID_VALUE) when converting it.
    if (id < 1 || id > static_cast<DISPID>(names_.size())) return DISP_E_MEMBERNOTFOUND;
    // Recorded before any scripted failure, so failed calls also show up in received().
    Received r;
    r.name.assign(names_[id - 1].begin(), names_[id - 1].end());
    // DISPPARAMS holds arguments last-first; walking down from cArgs restores the declared order.
    for (UINT i = p->cArgs; i-- > 0;) {  // back into declared order
      r.types.push_back(p->rgvarg[i].vt);
      VARIANT text;
      VariantInit(&text);
      // The text form makes argument values easy to compare, for example L"1" for an I4 holding 1.
      VariantChangeType(&text, &p->rgvarg[i], 0, VT_BSTR);
      r.texts.push_back(text.bstrVal ? text.bstrVal : L"");
      VariantClear(&text);
    }
    received_.push_back(r);
    // The description is handed over in EXCEPINFO, which is how the wrapper gets the error text.
    if (failures_.count(id)) {
      *error = {};
      error->bstrDescription = SysAllocString(failures_[id].c_str());
      error->scode = E_FAIL;
      return DISP_E_EXCEPTION;
    }
    // Copies out, so the stored value stays owned by the fake. A call with no stored result leaves
    // the result as the caller initialized it.
    if (result && results_.count(id)) VariantCopy(result, &results_[id]);
    return S_OK;
  }
  // IConnectionPointContainer
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** out) override {
    // The one events interface this fake accepts; any other IID gets CONNECT_E_NOCONNECTION.
    static const IID kEvents = {
        0x32B062FE, 0x4E69, 0x4738, {0xBC, 0x0A, 0x7B, 0xB4, 0xFE, 0x27, 0x7C, 0x92}};
    if (!IsEqualIID(riid, kEvents)) return CONNECT_E_NOCONNECTION;
    *out = this;
    // The object is its own connection point and hands out a counted reference.
    AddRef();
    return S_OK;
  }
  // IConnectionPoint
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer**) override {
    return E_NOTIMPL;
  }
  // One sink at a time, held as IDispatch. The cookie is a fixed value, and Unadvise accepts only
  // that value.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
    if (sink_) return CONNECT_E_ADVISELIMIT;
    sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&sink_));
    *cookie = 42;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    // Releasing the sink and clearing it lets the fixture's destructor check that the wrapper
    // unadvised.
    if (cookie != 42 || !sink_) return CONNECT_E_NOCONNECTION;
    sink_->Release();
    sink_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

 private:
  // An unknown name fails the test and returns 0, which no member ID matches.
  DISPID Id(const std::wstring& name) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return static_cast<DISPID>(i + 1);
    }
    ADD_FAILURE() << "unknown name";
    return 0;
  }

  // The creator's reference.
  ULONG refs_ = 1;
  std::vector<std::wstring> names_;
  // Owned VARIANTs, freed in the destructor or when replaced.
  std::map<DISPID, VARIANT> results_;
  std::map<DISPID, std::wstring> failures_;
  std::vector<Received> received_;
  // Null until Advise, and again after Unadvise.
  IDispatch* sink_ = nullptr;
};

// The caller owns the returned VARIANT; Bstr allocates a string that VariantClear or the fake
// frees.
VARIANT I4(int v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
VARIANT Bstr(const wchar_t* s) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = SysAllocString(s);
  return x;
}
VARIANT Null() {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_NULL;
  return x;
}

// Wraps the fake IDispatch in the same KtControl interface the daemon uses, so calls and events
// can be checked without a registered control.
class KtActiveXWrapperTest : public ::testing::Test {
 protected:
  KtActiveXWrapperTest() {
    // The fake and the wrapper are used from this thread's single-threaded apartment.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    fake_ = new FakeObject({L"Login", L"LoginKickOut", L"Logout", L"SetApiMode", L"GetEnv",
                            L"GetApiVer", L"GetCallList", L"HelpEx", L"FindPasswdEx", L"SetMyInfo",
                            L"LineJoin"});
    // The wrapper advises an event sink on the fake, which the sink tests below rely on.
    control_ = internal::WrapKtDispatch(static_cast<IDispatch*>(fake_));
  }
  ~KtActiveXWrapperTest() override {
    // The wrapper is destroyed first, so that its unadvise can be checked.
    control_.reset();
    EXPECT_EQ(fake_->sink(), nullptr) << "sink still advised";
    fake_->Release();
    // After every COM object used here has been released.
    CoUninitialize();
  }

  // Raises event `id` as the control would, from our stand-in object.
  void Fire(DISPID id, std::vector<VARIANT> declared) {
    // Calls the sink's Invoke with the given DISPID and arguments, as the control would.
    testing::FireEvent(fake_->sink(), fake_, id, std::move(declared));
  }

  FakeObject* fake_;
  std::unique_ptr<KtControl> control_;
};

TEST_F(KtActiveXWrapperTest, OperationsGoByNameWithTheirArgumentTypes) {
  fake_->Returns(L"Login", I4(301));
  fake_->Returns(L"GetEnv", Bstr(L"2"));
  fake_->Returns(L"GetApiVer", Bstr(L"KTOpenAPI 2.0[홍]"));
  fake_->Returns(L"SetApiMode", I4(0));
  // The Korean password must reach the object as the same text in UTF-16.
  EXPECT_EQ(control_->Login(1, "key", "kim", "비밀"), 301);
  EXPECT_EQ(control_->SetApiMode(8, 1), 0);
  EXPECT_EQ(control_->GetEnv("AUTH", "RIGHT"), "2");
  EXPECT_EQ(control_->GetApiVer(), "KTOpenAPI 2.0[홍]");
  control_->Logout();
  control_->HelpEx(0);

  const auto& r = fake_->received();
  // Login, SetApiMode, GetEnv, GetApiVer, Logout and HelpEx, in that order.
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0].name, "Login");
  EXPECT_EQ(r[0].types, (std::vector<VARTYPE>{VT_I4, VT_BSTR, VT_BSTR, VT_BSTR}));
  EXPECT_EQ(r[0].texts, (std::vector<std::wstring>{L"1", L"key", L"kim", L"비밀"}));
  // SetApiMode's second argument goes out as a two-byte integer.
  EXPECT_EQ(r[1].types, (std::vector<VARTYPE>{VT_I4, VT_I2}));
  EXPECT_EQ(r[1].texts, (std::vector<std::wstring>{L"8", L"1"}));
  EXPECT_EQ(r[2].texts, (std::vector<std::wstring>{L"AUTH", L"RIGHT"}));
  EXPECT_EQ(r[4].name, "Logout");
  EXPECT_TRUE(r[4].types.empty());
}

TEST_F(KtActiveXWrapperTest, FailedCallsAreCarrierComErrorsWithTheirText) {
  fake_->Fails(L"SetMyInfo", L"  서버 오류  ");
  try {
    control_->SetMyInfo();
    ADD_FAILURE() << "no throw";
  } catch (const CarrierError& e) {
    EXPECT_TRUE(e.com_error());
    EXPECT_NE(std::string(e.what()).find("서버 오류"), std::string::npos) << e.what();
  }
}

// The array's lower bound is not assumed to be 0. A VT_EMPTY element becomes an empty item, and a
// property that is null or not there at all leaves its field unset.
TEST_F(KtActiveXWrapperTest, CallListArrayWithAnyLowerBoundNullItemsAndNullProperties) {
  // No answer: an empty value.
  EXPECT_FALSE(control_->GetCallList(1, 0, 300).is_array);

  // The item answers only these four names, so any other property lookup fails.
  auto* item = new FakeObject({L"Date", L"Caller", L"Kind", L"DBID"});
  item->Returns(L"Date", Bstr(L"2024-05-01 10:00:00"));
  item->Returns(L"Caller", Bstr(L"01012345678"));
  item->Returns(L"Kind", I4(2));
  item->Returns(L"DBID", Null());
  // Two elements starting at index 5: element 5 holds the item, element 6 is left empty.
  SAFEARRAYBOUND bound = {2, 5};  // elements 5 and 6
  SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
  VARIANT element;
  VariantInit(&element);
  element.vt = VT_DISPATCH;
  element.pdispVal = item;  // the array copies it with its own reference
  LONG at = 5;
  SafeArrayPutElement(array, &at, &element);
  // Drops the creator's reference; the array now holds the only one.
  item->Release();
  VARIANT list;
  VariantInit(&list);
  list.vt = VT_ARRAY | VT_VARIANT;
  list.parray = array;  // element 6 stays VT_EMPTY
  // The fake takes ownership of the VARIANT and, through it, of the array.
  fake_->Returns(L"GetCallList", list);

  KtCallList got = control_->GetCallList(1, 0, 300);
  ASSERT_TRUE(got.is_array);
  ASSERT_EQ(got.items.size(), 2u);
  ASSERT_TRUE(got.items[0]);
  EXPECT_EQ(got.items[0]->Date, "2024-05-01 10:00:00");
  EXPECT_EQ(got.items[0]->Caller, "01012345678");
  EXPECT_EQ(got.items[0]->Kind, "2");
  // A VT_NULL property reads as unset rather than as text.
  EXPECT_FALSE(got.items[0]->DBID);         // null
  EXPECT_FALSE(got.items[0]->WhowhoPubNm);  // not there at all
  EXPECT_FALSE(got.items[1]);
  const auto& r = fake_->received();
  // GetCallList's three arguments go out as I2, I4 and I4.
  EXPECT_EQ(r.back().types, (std::vector<VARTYPE>{VT_I2, VT_I4, VT_I4}));
}

// Event DISPIDs 1, 2 and 5 map to connect, CID and login. Handlers receive only the event values
// listed, and an unknown DISPID is ignored.
TEST_F(KtActiveXWrapperTest, SinkMapsDispatchIdsToEventsSkippingTheSender) {
  std::vector<std::string> seen;
  control_->OnEventConnect = [&](int v) { seen.push_back("connect " + std::to_string(v)); };
  control_->OnEventLogin = [&](int v) { seen.push_back("login " + std::to_string(v)); };
  control_->OnEventCID = [&](const std::string& a, const std::string& b, const std::string& c,
                             const std::string& d, const std::string& e) {
    seen.push_back("cid " + a + "|" + b + "|" + c + "|" + d + "|" + e);
  };
  ASSERT_NE(fake_->sink(), nullptr);

  Fire(1, {I4(-2)});
  Fire(5, {I4(200)});
  Fire(2, {Bstr(L"0101"), Bstr(L"0255"), Bstr(L"201"), Bstr(L"7"), Bstr(L"홍길동")});
  // A by-reference integer is dereferenced, so the login handler gets 300.
  LONG by_ref = 300;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &by_ref;
  Fire(5, {ref});
  Fire(99, {I4(1)});  // not ours: ignored
  EXPECT_EQ(seen, (std::vector<std::string>{"connect -2", "login 200", "cid 0101|0255|201|7|홍길동",
                                            "login 300"}));
}

// As with the simulated line, a throwing handler becomes a log line and the sink returns normally,
// so later events, such as the connect, still arrive.
TEST_F(KtActiveXWrapperTest, HandlerErrorsBecomeLogLinesAndNeverReachTheControl) {
  std::vector<std::string> lines;
  control_->OnLogLine = [&](const std::string& line) { lines.push_back(line); };
  control_->OnEventCID = [](const auto&...) { throw std::runtime_error(" 잘못된 번호\r\n"); };
  control_->OnEventLogin = [](int) { throw 7; };
  int connects = 0;
  control_->OnEventConnect = [&](int) { ++connects; };

  Fire(2, {Bstr(L"0101"), Bstr(L"0255"), Bstr(L"201"), Bstr(L"7"), Bstr(L"")});
  Fire(5, {I4(200)});
  Fire(1, {I4(0)});
  EXPECT_EQ(lines, (std::vector<std::string>{"[except] OnEventCID : 잘못된 번호",
                                             "[except] OnEventLogin : unknown exception"}));
  // The connect handler runs even after the two before it threw.
  EXPECT_EQ(connects, 1);

  control_->OnLogLine = nullptr;  // then nothing at all
  // With OnLogLine cleared, the handler's error is dropped.
  Fire(5, {I4(200)});
  EXPECT_EQ(lines.size(), 2u);
}

// SetApiMode, LoginKickOut and LineJoin read a number or numeric text as an int. Any other result
// gives 0 rather than an error.
TEST_F(KtActiveXWrapperTest, ResultsTheDaemonIgnoresNeverFailForTheirType) {
  auto* object = new FakeObject({L"Any"});
  VARIANT dispatch;
  VariantInit(&dispatch);
  dispatch.vt = VT_DISPATCH;
  // The case array copies this VARIANT without adding a reference, so the single reference is
  // released when that case clears it.
  dispatch.pdispVal = object;  // handed to the fake with this reference
  // The "nothing" case comes first because a result, once set, cannot be removed from the fake.
  struct Case {
    const char* what;
    std::optional<VARIANT> result;  // none: the call returns nothing
    int want;
  } cases[] = {
      {"nothing", std::nullopt, 0},  // first: results once set stay
      {"a number", I4(7), 7},
      {"a numeric text", Bstr(L"12"), 12},
      {"other text", Bstr(L"성공"), 0},
      {"null", Null(), 0},
      {"an object", dispatch, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const wchar_t* name : {L"SetApiMode", L"LoginKickOut", L"LineJoin"}) {
      if (c.result) {
        VARIANT copy;
        VariantInit(&copy);
        // Each name gets its own copy, owned by the fake.
        VariantCopy(&copy, &*c.result);
        fake_->Returns(name, copy);
      }
    }
    EXPECT_EQ(control_->SetApiMode(8, 1), c.want);
    EXPECT_EQ(control_->LoginKickOut(), c.want);
    EXPECT_EQ(control_->LineJoin("key"), c.want);
    // Frees the case's original; the fake still owns its copies.
    if (c.result) VariantClear(&*c.result);
  }
  // Login's result counts: an odd one still fails it; and a failed call
  // still throws, whatever the daemon makes of its result.
  fake_->Returns(L"Login", Bstr(L"성공"));
  // For Login, text that is not a number fails the call instead of reading as 0.
  EXPECT_THROW(control_->Login(1, "k", "a", "b"), CarrierError);
  fake_->Fails(L"LineJoin", L"거부");
  // A failing member throws even where its result would be ignored.
  EXPECT_THROW(control_->LineJoin("key"), CarrierError);
}

// A one-dimensional array of `type` from `elements` (taken), at lower bound 0.
SAFEARRAY* ArrayOf(VARTYPE type, std::vector<VARIANT> elements) {
  // The bound is lower bound 0, with one slot per element.
  SAFEARRAYBOUND bound = {static_cast<ULONG>(elements.size()), 0};
  SAFEARRAY* array = SafeArrayCreate(type, 1, &bound);
  for (LONG i = 0; i < static_cast<LONG>(elements.size()); ++i) {
    // SafeArrayPutElement takes a VARIANT pointer for VT_VARIANT arrays, the BSTR itself for
    // string arrays, and the interface pointer for object arrays.
    void* data = type == VT_VARIANT ? static_cast<void*>(&elements[i])
                 : type == VT_BSTR  ? static_cast<void*>(elements[i].bstrVal)
                                    : static_cast<void*>(elements[i].punkVal);
    SafeArrayPutElement(array, &i, data);
    // The array holds its own copy of the string or reference, so the source is cleared.
    VariantClear(&elements[i]);
  }
  return array;
}

// Takes over the caller's reference to object.
VARIANT Object(FakeObject* object) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_DISPATCH;
  x.pdispVal = object;
  return x;
}

// A call item with `dbid`.
FakeObject* CallItem(const wchar_t* dbid) {
  // Returned with one reference, owned by the caller.
  auto* item = new FakeObject({L"DBID"});
  item->Returns(L"DBID", Bstr(dbid));
  return item;
}

// Each element is read on its own. A non-object, an object whose property read fails, and a null
// each spoil only their own slot.
TEST_F(KtActiveXWrapperTest, CallListElementsAreReadOneByOne) {
  // Reading Caller fails, so this element becomes unreadable with the failure's text as its
  // reason.
  auto* failing = new FakeObject({L"Caller", L"DBID"});
  failing->Fails(L"Caller", L" 읽기 실패 ");
  VARIANT list;
  VariantInit(&list);
  list.vt = VT_ARRAY | VT_VARIANT;
  // Holds objects with DBID "1" and "5", an integer, the failing object and a null, in that order.
  list.parray = ArrayOf(VT_VARIANT, {Object(CallItem(L"1")), I4(5), Object(failing), Null(),
                                     Object(CallItem(L"5"))});
  fake_->Returns(L"GetCallList", list);

  KtCallList got = control_->GetCallList(1, 0, 300);
  ASSERT_TRUE(got.is_array);
  ASSERT_EQ(got.items.size(), 5u);
  ASSERT_TRUE(got.items[0]);
  EXPECT_EQ(got.items[0]->DBID, "1");
  // An integer element is unreadable and its reason says it is not an object.
  EXPECT_FALSE(got.items[1]);
  EXPECT_NE(got.items[1].reason().find("is not an object"), std::string::npos)
      << got.items[1].reason();
  EXPECT_FALSE(got.items[2]);
  EXPECT_NE(got.items[2].reason().find("읽기 실패"), std::string::npos) << got.items[2].reason();
  // A null element is empty but not unreadable.
  EXPECT_FALSE(got.items[3]);
  EXPECT_FALSE(got.items[3].unreadable());
  ASSERT_TRUE(got.items[4]);
  EXPECT_EQ(got.items[4]->DBID, "5");
}

// A result that is not an array reads as no history: is_array false with no items, whatever its
// type.
TEST_F(KtActiveXWrapperTest, CallListResultThatIsNoArrayIsNoHistory) {
  struct Case {
    const char* what;
    VARIANT result;
  } cases[] = {
      {"a number", I4(3)},
      {"a text", Bstr(L"없음")},
      {"null", Null()},
      {"an object", Object(CallItem(L"1"))},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fake takes this case's VARIANT and frees the previous case's when replacing it.
    fake_->Returns(L"GetCallList", c.result);
    KtCallList got = control_->GetCallList(1, 0, 300);
    EXPECT_FALSE(got.is_array);
    EXPECT_TRUE(got.items.empty());
  }
}

// A string array is still an array, but none of its elements is an object.
TEST_F(KtActiveXWrapperTest, CallListOfOtherThanObjectsIsAllUnreadable) {
  VARIANT list;
  VariantInit(&list);
  list.vt = VT_ARRAY | VT_BSTR;
  list.parray = ArrayOf(VT_BSTR, {Bstr(L"a"), Bstr(L"b")});
  fake_->Returns(L"GetCallList", list);

  KtCallList got = control_->GetCallList(1, 0, 300);
  ASSERT_TRUE(got.is_array);
  ASSERT_EQ(got.items.size(), 2u);
  // Every element is unreadable; none is merely empty.
  for (const auto& element : got.items) EXPECT_TRUE(element.unreadable());
}

// Elements that cannot be fetched from the array are unreadable, and the reason holds the failing
// HRESULT in hex.
TEST_F(KtActiveXWrapperTest, CallListElementsThatCannotBeFetchedAreUnreadable) {
  // The control's own array, by reference, locked out: every fetch fails.
  SAFEARRAY* array = ArrayOf(VT_DISPATCH, {Object(CallItem(L"1")), Object(CallItem(L"2"))});
  // The array is locked until SafeArrayLock refuses, so that fetching elements from it fails.
  int locks = 0;
  while (locks < 0x20000 && SUCCEEDED(SafeArrayLock(array))) ++locks;
  VARIANT list;
  VariantInit(&list);
  // By reference, the fake's copy points at this array without owning it, so the test destroys it
  // itself.
  list.vt = VT_ARRAY | VT_DISPATCH | VT_BYREF;
  list.pparray = &array;
  fake_->Returns(L"GetCallList", list);

  KtCallList got = control_->GetCallList(1, 0, 300);
  ASSERT_TRUE(got.is_array);
  ASSERT_EQ(got.items.size(), 2u);
  for (const auto& element : got.items) {
    EXPECT_TRUE(element.unreadable());
    // The reason carries the HRESULT from the failed fetch.
    EXPECT_NE(element.reason().find("0x8000FFFF"), std::string::npos) << element.reason();
  }
  while (locks-- > 0) SafeArrayUnlock(array);
  // Destroyed only after all the locks taken above have been undone.
  SafeArrayDestroy(array);
}
#endif  // _WIN32

}  // namespace
}  // namespace zucid
