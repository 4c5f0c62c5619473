// The LG U+ control layer: the simulated line's LG U+ side (defaults, scripts,
// events on the main thread, failures), its control channel endpoints, and on
// Windows the ActiveX wrapper against a stand-in object.
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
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
#include "daemon/carrier/lg_control.h"
#include "daemon/carrier/sim/sim_carrier.h"
#include "platform/http_client.h"
#include "platform/main_loop.h"

#ifdef _WIN32
#include <windows.h>

#include <ocidl.h>
#include <oleauto.h>
#include <olectl.h>

#include "daemon/carrier/com_support_win.h"
#include "tests/unit/com_event_support_win.h"
#endif

namespace zucid {
namespace {

using namespace std::chrono_literals;
// Upper limit for every loop wait in this file. Passing tests return as soon as their condition
// holds, so only failures wait this long.
constexpr auto kPatience = 30s;

// An empty value removes the variable. On Windows, _putenv_s does that for an empty value, and
// elsewhere unsetenv does it explicitly.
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
  // Runs during static initialization, before any test body can create a control and open the
  // channel.
  SetEnv("ZUCID_SIM_PORT", "0");
  return true;
}();

// ---- the simulated line ----

struct LgEvents {
  // Texts in the order their handlers ran.
  std::vector<std::string> rings, answers;
  int network_errors = 0;
  // Becomes false for good once any handler runs off the main thread.
  bool all_on_main = true;
};

// Selects the simulated carrier and resets the singleton line on entry and again on exit, so
// scripts, accounts and delays never carry into the next test.
class LgSimTest : public ::testing::Test {
 protected:
  LgSimTest() {
    SetEnv("ZUCID_CARRIER", "sim");
    line_.Reset();
  }
  ~LgSimTest() override { line_.Reset(); }

  // Creates a control whose three handlers record into e and check that they run on the main
  // thread. e must outlive the control.
  std::unique_ptr<LgControl> NewControl(LgEvents* e) {
    auto control = CreateLgControl(*loop_, nullptr);
    control->OnSendRingEvent = [this, e](const std::string& text) {
      e->all_on_main = e->all_on_main && loop_->IsMainThread();
      e->rings.push_back(text);
    };
    control->OnSendNetworkErrorEvent = [this, e] {
      e->all_on_main = e->all_on_main && loop_->IsMainThread();
      ++e->network_errors;
    };
    control->OnSendLoginResultEvent = [this, e](const std::string& text) {
      e->all_on_main = e->all_on_main && loop_->IsMainThread();
      e->answers.push_back(text);
    };
    return control;
  }

  // Everything posted so far has run once a marker posted now has.
  void Drain() {
    // Work posted to the loop runs in order, so once this marker has run, everything posted before
    // it has run too.
    bool done = false;
    loop_->Post([&] { done = true; });
    ASSERT_TRUE(loop_->RunUntil([&] { return done; }, kPatience));
  }

  // Waits up to kPatience for done.
  bool PumpUntil(const std::function<bool()>& done) { return loop_->RunUntil(done, kPatience); }

  // line_ is declared before loop_, so it is bound first. Controls register with this shared line.
  SimLine& line_ = SimLine::Instance();
  std::unique_ptr<MainLoop> loop_ = MainLoop::Create();
};

// With no account, any non-empty ID and password succeed and an empty one fails. With the account
// set, only an exact match succeeds. In every case the answer comes later through the loop, never
// inside LoginServer.
TEST_F(LgSimTest, LoginAnswersByAccountLaterOnTheMainThread) {
  struct Case {
    const char* what;
    bool with_account;  // account "kim" / "pw1"
    std::string id, password;
    const char* answer;
  } cases[] = {
      {"no accounts: anyone", false, "anyone", "x", kSimLgLoginSuccess},
      {"no accounts: empty password", false, "anyone", "", kSimLgLoginFailure},
      {"no accounts: empty ID", false, "", "x", kSimLgLoginFailure},
      {"matching account", true, "kim", "pw1", kSimLgLoginSuccess},
      {"wrong password", true, "kim", "pw2", kSimLgLoginFailure},
      {"unknown ID", true, "lee", "pw1", kSimLgLoginFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    line_.Reset();
    line_.SetLgAnswerDelay(0ms);
    if (c.with_account) line_.SetLgAccount("kim", "pw1");
    LgEvents e;
    auto control = NewControl(&e);
    // LoginServer returns true even when the answer will be a failure. The outcome arrives only as
    // the answer event.
    EXPECT_TRUE(control->LoginServer(c.id, c.password, ""));
    EXPECT_TRUE(e.answers.empty()) << "answered inside the call";
    Drain();
    EXPECT_EQ(e.answers, std::vector<std::string>{c.answer});
    EXPECT_TRUE(e.all_on_main);
  }
  // Pins the exact texts the Lg side sends for success and for failure.
  EXPECT_EQ(std::string(kSimLgLoginSuccess), "LOGINRESULT:1|STATUS:1|CALLERID:0212345678");
  EXPECT_EQ(std::string(kSimLgLoginFailure), "LOGINRESULT:0|STATUS:0");
}

// Script entries are used first, one per call and in order, whatever the password. A nullopt entry
// uses up a call without answering. Four wrong logins therefore give three answers: the first
// entry, the third entry, then the account rule's failure.
TEST_F(LgSimTest, ScriptedAnswersComeFirstInOrderThenTheAccountRule) {
  line_.SetLgAccount("kim", "pw1");
  line_.ScriptLgAnswers({"LOGINRESULT:0|STATUS:0|MSG:중복 로그인", std::nullopt, "STATUS:1"});
  line_.SetLgAnswerDelay(0ms);
  LgEvents e;
  auto control = NewControl(&e);
  // Wrong passwords all along: the script answers regardless, then the rule.
  for (int i = 0; i < 4; ++i) {
    control->LoginServer("kim", "wrong", "");
    Drain();
  }
  EXPECT_EQ(e.answers, (std::vector<std::string>{"LOGINRESULT:0|STATUS:0|MSG:중복 로그인",
                                                 "STATUS:1", kSimLgLoginFailure}));
}

TEST_F(LgSimTest, AnswerComesNoEarlierThanTheDefaultDelay) {
  LgEvents e;
  auto control = NewControl(&e);
  const auto start = std::chrono::steady_clock::now();
  control->LoginServer("kim", "pw", "");
  ASSERT_TRUE(PumpUntil([&] { return !e.answers.empty(); }));
  // Only a lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
}

// Every operation is recorded with its arguments as text, for example 20 as "20". Only LoginServer
// produces an answer, and disconnecting raises no network error.
TEST_F(LgSimTest, CallsAreRecordedAndOnlyTheLoginIsAnswered) {
  line_.SetLgAnswerDelay(0ms);
  LgEvents e;
  auto control = NewControl(&e);
  control->SetAutoReconnect(20);
  control->SetSeedEncryption();
  control->LoginServer("kim", "비밀", "");
  Drain();
  control->DisconnectServer();
  Drain();
  EXPECT_EQ(e.answers, std::vector<std::string>{kSimLgLoginSuccess});
  EXPECT_EQ(e.network_errors, 0);
  EXPECT_EQ(line_.Calls(), (std::vector<SimCall>{{"SetAutoReconnect", {"20"}},
                                                 {"SetSeedEncryption", {}},
                                                 {"LoginServer", {"kim", "비밀", ""}},
                                                 {"DisconnectServer", {}}}));
}

// Events reach each live Lg control, are raised from another thread, and are delivered on the main
// thread. c is destroyed before the queued error is delivered, so it gets nothing. The Kt control
// is counted separately and hears no Lg ring.
TEST_F(LgSimTest, LineEventsReachEveryLiveLgControlOnTheMainThreadOnly) {
  LgEvents first, second, gone;
  auto a = NewControl(&first);
  auto b = NewControl(&second);
  {
    auto c = NewControl(&gone);
    // Raising only queues delivery, which waits for the loop. The loop has not run when c is
    // destroyed.
    line_.LgNetworkError();  // queued for all three; c goes before it runs
  }
  bool kt_rang = false;
  auto kt = CreateKtControl(*loop_, nullptr);
  kt->OnEventCID = [&](const auto&...) { kt_rang = true; };
  // c has been destroyed, so two Lg controls remain. LiveControls counts only the Kt control.
  EXPECT_EQ(line_.LiveLgControls(), 2u);
  EXPECT_EQ(line_.LiveControls(), 1u);

  const std::string ring = "CALLERID:01012345678|EXTEN:201|UNIQUEID:1700000000.123";
  std::thread other([&] {
    line_.LgRing(ring);
    line_.LgNetworkError();
    line_.LgAnswer("LOGINRESULT:0|STATUS:0");
  });
  other.join();
  // The answer is raised last, so once both controls have it, the earlier events have been
  // delivered. The Drain after it catches any duplicates.
  ASSERT_TRUE(PumpUntil([&] { return first.answers.size() == 1 && second.answers.size() == 1; }));
  Drain();
  for (const LgEvents* e : {&first, &second}) {
    EXPECT_EQ(e->rings, std::vector<std::string>{ring});
    // Two errors: the one queued while c was alive, and the one from the other thread.
    EXPECT_EQ(e->network_errors, 2);
    EXPECT_EQ(e->answers, std::vector<std::string>{"LOGINRESULT:0|STATUS:0"});
    EXPECT_TRUE(e->all_on_main);
  }
  EXPECT_EQ(gone.network_errors, 0);
  EXPECT_FALSE(kt_rang);
}

// A throwing handler becomes one log line, "[except] <handler> : <message>", with the message
// trimmed. A thrown non-exception value reads as unknown exception. Later events, such as the
// answer here, are still delivered.
TEST_F(LgSimTest, HandlerErrorsBecomeLogLinesAndGoNoFurther) {
  LgEvents e;
  auto control = NewControl(&e);
  std::vector<std::string> lines;
  control->OnLogLine = [&](const std::string& line) { lines.push_back(line); };
  control->OnSendRingEvent = [](const std::string&) { throw std::runtime_error(" 형식 오류\n"); };
  control->OnSendNetworkErrorEvent = [] { throw 7; };
  line_.LgRing("CALLERID:0101");
  line_.LgNetworkError();
  line_.LgAnswer("STATUS:1");
  ASSERT_TRUE(PumpUntil([&] { return !e.answers.empty(); }));
  EXPECT_EQ(lines, (std::vector<std::string>{"[except] OnSendRingEvent : 형식 오류",
                                             "[except] OnSendNetworkErrorEvent : unknown exception"}));

  // With no log handler, handler errors are dropped without a trace.
  control->OnLogLine = nullptr;  // then nothing at all
  line_.LgRing("CALLERID:0101");
  Drain();
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(LgSimTest, PendingAnswerDiesWithItsControl) {
  line_.SetLgAnswerDelay(30ms);
  LgEvents dead, alive;
  auto first = NewControl(&dead);
  auto second = NewControl(&alive);
  first->LoginServer("a", "b", "");
  // Runs what is already queued, so the first control's answer timer starts before the control is
  // destroyed.
  loop_->ProcessPending();  // the answer's timer is running
  first.reset();
  // The second answer takes longer than the first, so by the time it arrives the first timer has
  // fired and found no control.
  line_.SetLgAnswerDelay(100ms);
  second->LoginServer("a", "b", "");
  ASSERT_TRUE(PumpUntil([&] { return !alive.answers.empty(); }));
  EXPECT_TRUE(dead.answers.empty());
}

// Each scripted failure is named by operation and thrown once. "Create" belongs to the Kt control
// and "LgCreate" to the Lg one. A failure is a COM error unless false is given. A failed
// LoginServer never answers, and the next calls succeed.
TEST_F(LgSimTest, ScriptedFailuresThrowOnceEachIncludingCreation) {
  line_.SetLgAnswerDelay(0ms);
  // The Lg creation leaves this one queued, so it is used up by CreateKtControl further down.
  line_.FailNext("Create", "KT only");  // KT's creation is not LG U+'s
  line_.FailNext("LgCreate", "class not registered");
  try {
    CreateLgControl(*loop_, nullptr);
    ADD_FAILURE() << "created";
  } catch (const CarrierError& e) {
    EXPECT_TRUE(e.com_error());
    EXPECT_STREQ(e.what(), "class not registered");
  }
  LgEvents e;
  auto control = NewControl(&e);  // the failure was used up
  EXPECT_THROW(CreateKtControl(*loop_, nullptr), CarrierError);

  line_.FailNext("SetAutoReconnect", "boom", false);
  line_.FailNext("LoginServer", "down");
  try {
    control->SetAutoReconnect(20);
    ADD_FAILURE() << "no throw";
  } catch (const CarrierError& err) {
    EXPECT_FALSE(err.com_error());
    EXPECT_STREQ(err.what(), "boom");
  }
  EXPECT_THROW(control->LoginServer("a", "b", ""), CarrierError);
  Drain();
  EXPECT_TRUE(e.answers.empty()) << "a failed login answered";
  control->SetAutoReconnect(20);
  EXPECT_TRUE(control->LoginServer("a", "b", ""));
  Drain();
  EXPECT_EQ(e.answers.size(), 1u);
}

// ---- the control channel ----

struct Reply {
  // Status code and body of one HTTP reply.
  int status = 0;
  std::string body;
};

// A GET, which PostJson cannot send.
Reply Get(std::uint16_t port, const std::string& target) {
  namespace net = boost::asio;
  namespace http = boost::beast::http;
  // One blocking request per call over a new connection. The throwing Boost overloads are used, so
  // a failure ends the test with an exception.
  net::io_context ioc;
  net::ip::tcp::socket socket(ioc);
  socket.connect({net::ip::make_address_v4("127.0.0.1"), port});
  // Version 11 means HTTP/1.1, which requires the Host header set next.
  http::request<http::string_body> req(http::verb::get, target, 11);
  req.set(http::field::host, "127.0.0.1");
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  return {static_cast<int>(res.result_int()), res.body()};
}

class LgChannelTest : public LgSimTest {
 protected:
  // The port is read after a control exists, and each test asserts it is not zero before using it.
  LgChannelTest() {
    control_ = NewControl(&events_);
    port_ = line_.ChannelPort();
  }

  // Every endpoint reads its parameters from the query string, so the body is always an empty JSON
  // object.
  HttpResponse Post(const std::string& target) {
    return PostJson("http://127.0.0.1:" + std::to_string(port_) + target, "{}");
  }

  LgEvents events_;
  std::unique_ptr<LgControl> control_;
  std::uint16_t port_ = 0;
};

TEST_F(LgChannelTest, EndpointsDriveTheLgLine) {
  // In the targets below, %3A and %7C are URL encodings of ":" and "|".
  ASSERT_NE(port_, 0);
  // CALLERID:01012345678|EXTEN:201|UNIQUEID:1700000000.123, and 홍길동 for the answer.
  EXPECT_EQ(
      Post("/lg/ring?text=CALLERID%3A01012345678%7CEXTEN%3A201%7CUNIQUEID%3A1700000000.123").status,
      200);
  EXPECT_EQ(Post("/lg/network-error").status, 200);
  EXPECT_EQ(Post("/lg/answer?text=STATUS%3A1%7CNAME%3A%ED%99%8D%EA%B8%B8%EB%8F%99").status, 200);
  ASSERT_TRUE(PumpUntil([&] { return !events_.answers.empty(); }));
  EXPECT_EQ(events_.rings,
            std::vector<std::string>{"CALLERID:01012345678|EXTEN:201|UNIQUEID:1700000000.123"});
  EXPECT_EQ(events_.network_errors, 1);
  EXPECT_EQ(events_.answers, std::vector<std::string>{"STATUS:1|NAME:홍길동"});
  events_ = {};

  // answer may repeat and is queued in order. "none" stands for no answer, like nullopt in
  // ScriptLgAnswers.
  ASSERT_EQ(Post("/lg/script?answer=LOGINRESULT%3A0%7CSTATUS%3A0&answer=none&answer=STATUS%3A1"
                 "&answer_delay_ms=0")
                .status,
            200);
  ASSERT_EQ(Post("/lg/account?id=kim&pw=secret").status, 200);
  // The same four wrong logins as in the scripted-answers test give the same three answers.
  for (int i = 0; i < 4; ++i) control_->LoginServer("kim", "wrong", "");
  Drain();
  EXPECT_EQ(events_.answers,
            (std::vector<std::string>{"LOGINRESULT:0|STATUS:0", "STATUS:1", kSimLgLoginFailure}));

  // The named operation throws once on its next call.
  ASSERT_EQ(Post("/lg/fail?op=DisconnectServer&message=nope").status, 200);
  EXPECT_THROW(control_->DisconnectServer(), CarrierError);

  for (const char* path : {"/lg/calls", "/kt/calls"}) {
    SCOPED_TRACE(path);
    Reply calls = Get(port_, path);
    ASSERT_EQ(calls.status, 200);
    auto doc = nlohmann::json::parse(calls.body);
    // Four logins plus the disconnect that threw, so a call is recorded even when it fails. Both
    // paths list the same calls here.
    ASSERT_EQ(doc["calls"].size(), 5u);
    EXPECT_EQ(doc["calls"][0],
              (nlohmann::json{{"op", "LoginServer"}, {"args", {"kim", "wrong", ""}}}));
    EXPECT_EQ(doc["calls"][4],
              (nlohmann::json{{"op", "DisconnectServer"}, {"args", nlohmann::json::array()}}));
  }

  // Reset: no accounts, no script, the default delay.
  ASSERT_EQ(Post("/lg/script?answer=STATUS%3A0&answer_delay_ms=0").status, 200);
  ASSERT_EQ(Post("/lg/reset").status, 200);
  events_ = {};
  const auto start = std::chrono::steady_clock::now();
  control_->LoginServer("kim", "wrong", "");
  ASSERT_TRUE(PumpUntil([&] { return !events_.answers.empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
  EXPECT_EQ(events_.answers, std::vector<std::string>{kSimLgLoginSuccess});
}

// Each refusal carries an error key in its body. A missing text, a negative or non-numeric delay,
// or an account without id gives 400, and an unknown path gives 404.
TEST_F(LgChannelTest, BadRequestsAreRefusedAndChangeNothing) {
  ASSERT_NE(port_, 0);
  struct Case {
    const char* target;
    int status;
  } cases[] = {
      {"/lg/ring", 400},
      {"/lg/answer", 400},
      {"/lg/script?answer=STATUS%3A0&answer_delay_ms=-5", 400},
      {"/lg/script?answer_delay_ms=soon", 400},
      {"/lg/account?pw=x", 400},
      {"/lg/nothing", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    HttpResponse r = Post(c.target);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 400) {
      EXPECT_NE(r.body.find("\"error\""), std::string::npos) << r.body;
    }
  }
  // These endpoints accept only POST.
  EXPECT_EQ(Get(port_, "/lg/ring?text=x").status, 405);
  // The refused script queued nothing, not even its valid half.
  line_.SetLgAnswerDelay(0ms);
  control_->LoginServer("a", "b", "");
  Drain();
  EXPECT_EQ(events_.answers, std::vector<std::string>{kSimLgLoginSuccess});
  EXPECT_TRUE(events_.rings.empty());
}

#ifdef _WIN32
// ---- the ActiveX control (Windows) ----

TEST(LgActiveXTest, CreatingAnUnregisteredControlIsACarrierComError) {
  // With the simulator off, a real creation is attempted. The class is not registered, so the
  // error carries that HRESULT's text.
  SetEnv("ZUCID_CARRIER", "");
  ASSERT_FALSE(UseSimulatedCarrier());
  auto loop = MainLoop::Create();
  try {
    CreateLgControl(*loop, nullptr);
    ADD_FAILURE() << "created";
  } catch (const CarrierError& e) {
    EXPECT_TRUE(e.com_error());
    EXPECT_NE(std::string(e.what()).find("0x80040154"), std::string::npos) << e.what();
  }
  // The environment is process-wide, so the simulator is switched back on for the tests that
  // follow.
  SetEnv("ZUCID_CARRIER", "sim");
}

// A stand-in for the control: methods by dispatch ID only (no names), a
// connection point for one sink of the LG U+ event interface.
class FakeLgObject : public IDispatch, public IConnectionPointContainer, public IConnectionPoint {
 public:
  // One Invoke as the object saw it: dispatch ID, then argument types and their text forms in
  // declared order.
  struct Received {
    DISPID id;
    std::vector<VARTYPE> types;
    std::vector<std::wstring> texts;
  };

  // Clears the VARIANTs passed to Returns, which the object owns.
  virtual ~FakeLgObject() {
    for (auto& [id, v] : results_) VariantClear(&v);
  }

  // What `id` returns; the object takes ownership of `v`.
  void Returns(DISPID id, VARIANT v) { results_[id] = v; }
  // `id` fails with an exception carrying `description`, or (empty) with `hr`.
  void Fails(DISPID id, const std::wstring& description, HRESULT hr = E_FAIL) {
    // A later call for the same ID replaces the earlier failure.
    failures_[id] = {description, hr};
  }
  IDispatch* sink() const { return sink_; }
  const std::vector<Received>& received() const { return received_; }
  bool asked_for_names() const { return asked_for_names_; }

  // IUnknown and IDispatch return the same pointer, so the object has one identity.
  // IConnectionPoint is reachable only through FindConnectionPoint. Each successful lookup adds a
  // reference for the caller.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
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
  // The count starts at 1 for the creator. The last Release deletes the object.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // No type information is offered, so the wrapper has to call by dispatch ID.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    // Records the request so a test can prove the wrapper never looked up names.
    asked_for_names_ = true;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* result,
                                   EXCEPINFO* error, UINT*) override {
    // Records every call, including ones that are about to fail.
    Received r{id, {}, {}};
    // rgvarg holds arguments last-first, so i runs from cArgs-1 down to 0. With cArgs 3 that is 2,
    // 1, 0, and with 0 the body never runs.
    for (UINT i = p->cArgs; i-- > 0;) {  // back into declared order
      r.types.push_back(p->rgvarg[i].vt);
      VARIANT text;
      VariantInit(&text);
      // Converts a copy to text for comparison. The original argument is left as it was.
      VariantChangeType(&text, &p->rgvarg[i], 0, VT_BSTR);
      r.texts.push_back(text.bstrVal ? std::wstring(text.bstrVal, SysStringLen(text.bstrVal))
                                     : L"");
      VariantClear(&text);
    }
    received_.push_back(r);
    if (auto it = failures_.find(id); it != failures_.end()) {
      // An empty description fails with the bare HRESULT. Otherwise EXCEPINFO carries the text and
      // the call returns DISP_E_EXCEPTION.
      if (it->second.first.empty()) return it->second.second;
      *error = {};
      error->bstrDescription = SysAllocString(it->second.first.c_str());
      error->scode = it->second.second;
      return DISP_E_EXCEPTION;
    }
    // The caller gets its own copy, and the stored value stays for later calls.
    if (result && results_.count(id)) VariantCopy(result, &results_[id]);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override {
    return E_NOTIMPL;
  }
  // Only the one event interface is offered, and the object itself serves as its connection point.
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** out) override {
    static const IID kEvents = {
        0x97B495AF, 0xFF42, 0x46BF, {0x9C, 0x8A, 0x16, 0xD9, 0x76, 0x50, 0x70, 0x1D}};
    if (!IsEqualIID(riid, kEvents)) return CONNECT_E_NOCONNECTION;
    *out = this;
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
    // Only one sink is held, so a second Advise without an Unadvise is refused.
    if (sink_) return CONNECT_E_ADVISELIMIT;
    // Event calls go through IDispatch, so the sink is held through that interface.
    sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&sink_));
    *cookie = 7;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    // Accepts only the cookie Advise handed out, and only while a sink is held. It releases the
    // reference Advise took.
    if (cookie != 7 || !sink_) return CONNECT_E_NOCONNECTION;
    sink_->Release();
    sink_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

 private:
  // The creator's reference. Tests drop it with Release.
  ULONG refs_ = 1;
  std::map<DISPID, VARIANT> results_;
  std::map<DISPID, std::pair<std::wstring, HRESULT>> failures_;
  std::vector<Received> received_;
  IDispatch* sink_ = nullptr;
  bool asked_for_names_ = false;
};

// The caller owns the result. A VT_BOOL holds no resource.
VARIANT Bool(bool v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BOOL;
  x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return x;
}
// The string is allocated here and freed only when the VARIANT is cleared.
VARIANT Bstr(const wchar_t* s) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = SysAllocString(s);
  return x;
}

class LgActiveXWrapperTest : public ::testing::Test {
 protected:
  LgActiveXWrapperTest() {
    // Every window and COM object in these tests is created on this single-threaded apartment.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    fake_ = new FakeLgObject;
    // Called without a parent window, so nothing is hosted.
    control_ = internal::WrapLgDispatch(static_cast<IDispatch*>(fake_));
  }
  ~LgActiveXWrapperTest() override {
    // The control goes first, so the check after it can see whether it unadvised its sink.
    control_.reset();
    EXPECT_EQ(fake_->sink(), nullptr) << "sink still advised";
    // Drops the creator's reference after the control has released its own.
    fake_->Release();
    CoUninitialize();
  }

  // Raises event `id` as the control would, from our stand-in object.
  void Fire(DISPID id, std::vector<VARIANT> declared) {
    testing::FireEvent(fake_->sink(), fake_, id, std::move(declared));
  }

  FakeLgObject* fake_;
  std::unique_ptr<LgControl> control_;
};

// SetAutoReconnect is 40 with one VT_I2, SetSeedEncryption is 17, LoginServer is 16 with three
// BSTRs, and DisconnectServer is 4. LoginServer returns whatever Returns(16) holds.
TEST_F(LgActiveXWrapperTest, OperationsGoByDispatchIdWithTheirArgumentTypes) {
  fake_->Returns(16, Bool(true));
  control_->SetAutoReconnect(20);
  control_->SetSeedEncryption();
  EXPECT_TRUE(control_->LoginServer("kim", "비밀", ""));
  control_->DisconnectServer();
  fake_->Returns(16, Bool(false));
  EXPECT_FALSE(control_->LoginServer("kim", "pw", ""));

  const auto& r = fake_->received();
  // Five calls, the fifth being the LoginServer that returned false.
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].id, 40);
  EXPECT_EQ(r[0].types, std::vector<VARTYPE>{VT_I2});
  EXPECT_EQ(r[0].texts, std::vector<std::wstring>{L"20"});
  EXPECT_EQ(r[1].id, 17);
  EXPECT_TRUE(r[1].types.empty());
  EXPECT_EQ(r[2].id, 16);
  EXPECT_EQ(r[2].types, (std::vector<VARTYPE>{VT_BSTR, VT_BSTR, VT_BSTR}));
  EXPECT_EQ(r[2].texts, (std::vector<std::wstring>{L"kim", L"비밀", L""}));
  EXPECT_EQ(r[3].id, 4);
  EXPECT_TRUE(r[3].types.empty());
  EXPECT_FALSE(fake_->asked_for_names());
}

// An exception's description is trimmed and put after "LGUBaseOpenApi <operation> : ". A bare
// HRESULT appears as hex: DISP_E_MEMBERNOTFOUND as 0x80020003.
TEST_F(LgActiveXWrapperTest, FailedCallsAreCarrierComErrorsWithTheirText) {
  fake_->Fails(16, L"  서버 연결 실패  ");
  fake_->Fails(4, L"", DISP_E_MEMBERNOTFOUND);
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* expected;
  } cases[] = {
      {"exception", [&] { control_->LoginServer("a", "b", ""); },
       "LGUBaseOpenApi LoginServer : 서버 연결 실패"},
      {"bare HRESULT", [&] { control_->DisconnectServer(); },
       "LGUBaseOpenApi DisconnectServer : 0x80020003"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no throw";
    } catch (const CarrierError& e) {
      EXPECT_TRUE(e.com_error());
      // rfind from position 0 can only match at the start, so this checks a prefix and allows any
      // further text.
      EXPECT_EQ(std::string(e.what()).rfind(c.expected, 0), 0u) << e.what();
    }
  }
}

// 101 is a ring, 104 a network error and 105 a login result. Each handler gets only the text
// argument, and an unknown ID such as 99 is ignored.
TEST_F(LgActiveXWrapperTest, SinkMapsDispatchIdsToEventsSkippingTheSender) {
  std::vector<std::string> seen;
  control_->OnSendRingEvent = [&](const std::string& t) { seen.push_back("ring " + t); };
  control_->OnSendNetworkErrorEvent = [&] { seen.push_back("network error"); };
  control_->OnSendLoginResultEvent = [&](const std::string& t) { seen.push_back("login " + t); };
  ASSERT_NE(fake_->sink(), nullptr);

  Fire(101, {Bstr(L"CALLERID:01012345678|EXTEN:201|UNIQUEID:1700000000.123")});
  Fire(104, {});
  // The BSTR is passed by reference and freed right after Fire, so the sink must read it during
  // the call.
  BSTR by_ref = SysAllocString(L"LOGINRESULT:1|STATUS:1|NAME:홍길동");
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BSTR | VT_BYREF;
  ref.pbstrVal = &by_ref;
  Fire(105, {ref});
  SysFreeString(by_ref);
  Fire(99, {Bstr(L"not ours")});
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "ring CALLERID:01012345678|EXTEN:201|UNIQUEID:1700000000.123",
                      "network error", "login LOGINRESULT:1|STATUS:1|NAME:홍길동"}));
}

// Handler errors follow the same rule as on the simulated line. The login result raised after them
// still arrives.
TEST_F(LgActiveXWrapperTest, HandlerErrorsBecomeLogLinesAndNeverReachTheControl) {
  std::vector<std::string> lines;
  control_->OnLogLine = [&](const std::string& line) { lines.push_back(line); };
  control_->OnSendRingEvent = [](const std::string&) { throw std::runtime_error("\t형식 오류 "); };
  control_->OnSendNetworkErrorEvent = [] { throw 7; };
  std::vector<std::string> answers;
  control_->OnSendLoginResultEvent = [&](const std::string& t) { answers.push_back(t); };

  Fire(101, {Bstr(L"CALLERID:0101")});
  Fire(104, {});
  Fire(105, {Bstr(L"STATUS:1")});
  EXPECT_EQ(lines, (std::vector<std::string>{"[except] OnSendRingEvent : 형식 오류",
                                             "[except] OnSendNetworkErrorEvent : unknown exception"}));
  // The failing handlers did not stop the login result from arriving.
  EXPECT_EQ(answers, std::vector<std::string>{"STATUS:1"});

  control_->OnLogLine = nullptr;  // then nothing at all
  Fire(104, {});
  EXPECT_EQ(lines.size(), 2u);
}

// The stand-in as an embeddable object, enough for the ATL container to host it.
class FakeOleLgObject final : public FakeLgObject, public IOleObject {
 public:
  // Adds IOleObject and leaves every other interface to the base class.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IOleObject)) {
      *out = static_cast<IOleObject*>(this);
      AddRef();
      return S_OK;
    }
    return FakeLgObject::QueryInterface(riid, out);
  }
  // Both bases declare AddRef and Release. These overrides send both to the one counter.
  ULONG STDMETHODCALLTYPE AddRef() override { return FakeLgObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return FakeLgObject::Release(); }

  // Calls the container makes while hosting succeed and do nothing. The rest return E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DoVerb(LONG, LPMSG, IOleClientSite*, LONG, HWND, LPCRECT) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD, SIZEL*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  // One override serves IOleObject and IConnectionPoint alike; no advise sink
  // is ever taken on the former, so it is the connection point's.
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    return FakeLgObject::Unadvise(cookie);
  }
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
  // Reports no flags.
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD* status) override {
    *status = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }
};

// A hosted control gets a visible AtlAxWin child placed at -9999,-9999 with zero size, and its
// event sink is advised. Destroying the control removes the child and unadvises the sink.
TEST(LgActiveXHostTest, HostedOutOfSightAndGoneWithTheControl) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HWND parent = CreateWindowExW(0, L"STATIC", L"main", WS_OVERLAPPEDWINDOW, 100, 100, 400, 300,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(parent, nullptr);
  auto* fake = new FakeOleLgObject;
  {
    auto control = internal::WrapLgDispatch(static_cast<IDispatch*>(fake), parent);
    HWND host = FindWindowExW(parent, nullptr, L"AtlAxWin", nullptr);
    ASSERT_NE(host, nullptr);
    RECT r;
    GetWindowRect(host, &r);
    // Converts the rectangle's two corners from screen to parent client coordinates.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, -9999);
    EXPECT_EQ(r.top, -9999);
    EXPECT_EQ(r.right - r.left, 0);
    EXPECT_EQ(r.bottom - r.top, 0);
    EXPECT_TRUE(GetWindowLongW(host, GWL_STYLE) & WS_VISIBLE);
    EXPECT_NE(fake->sink(), nullptr);
  }
  EXPECT_EQ(FindWindowExW(parent, nullptr, L"AtlAxWin", nullptr), nullptr);
  EXPECT_EQ(fake->sink(), nullptr);
  static_cast<IDispatch*>(fake)->Release();
  DestroyWindow(parent);
  CoUninitialize();
}

// A top-level STATIC window that stands in for the daemon's main window.
HWND MainWindow() {
  return CreateWindowExW(0, L"STATIC", L"main", WS_OVERLAPPEDWINDOW, 100, 100, 400, 300, nullptr,
                         nullptr, GetModuleHandleW(nullptr), nullptr);
}

// The parent's destruction takes the host child with it. A new window is created before the
// control goes and must still exist afterwards, so the control must leave its old host handle
// alone.
TEST(LgActiveXHostTest, HostGoneWithTheMainWindowIsLeftAloneAfterwards) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HWND parent = MainWindow();
  ASSERT_NE(parent, nullptr);
  auto* fake = new FakeOleLgObject;
  auto control = internal::WrapLgDispatch(static_cast<IDispatch*>(fake), parent);
  // The main window goes first, as at the daemon's end, and takes the host with it.
  DestroyWindow(parent);
  HWND other = MainWindow();
  control.reset();
  EXPECT_TRUE(IsWindow(other));
  EXPECT_EQ(fake->sink(), nullptr);
  static_cast<IDispatch*>(fake)->Release();
  DestroyWindow(other);
  CoUninitialize();
}

// Reset destroys the held window and clears the handle. When the parent destroys a child itself,
// the holder's Get returns null.
TEST(LgActiveXHostTest, HostWindowKnowsWhenItsParentDestroyedIt) {
  HWND parent = MainWindow();
  ASSERT_NE(parent, nullptr);
  auto child = [parent] {
    return CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD, 0, 0, 1, 1, parent, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  };
  HWND first = child(), second = child();
  com::HostWindow mine(second);
  {
    com::HostWindow goes_first(first);
    EXPECT_EQ(goes_first.Get(), first);
    goes_first.Reset();
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(goes_first.Get(), nullptr);
  }
  DestroyWindow(parent);
  EXPECT_EQ(mine.Get(), nullptr);
}

// Without IOleObject the object cannot be hosted. The COM error leaves no host window and no
// reference, so the creator's single Release frees the object.
TEST(LgActiveXHostTest, AnObjectThatCannotBeHostedLeavesNoWindow) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HWND parent = CreateWindowExW(0, L"STATIC", L"main", WS_OVERLAPPEDWINDOW, 100, 100, 400, 300,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(parent, nullptr);
  auto* fake = new FakeLgObject;  // no IOleObject
  try {
    internal::WrapLgDispatch(static_cast<IDispatch*>(fake), parent);
    ADD_FAILURE() << "hosted";
  } catch (const CarrierError& e) {
    EXPECT_TRUE(e.com_error());
  }
  EXPECT_EQ(FindWindowExW(parent, nullptr, L"AtlAxWin", nullptr), nullptr);
  fake->Release();
  DestroyWindow(parent);
  CoUninitialize();
}
#endif  // _WIN32

}  // namespace
}  // namespace zucid
