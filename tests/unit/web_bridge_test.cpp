// The local web bridge inside one process: the parameter rules of its two
// commands, the port it listens on, and the web login's steps against a host
// that keeps the login state the way the carrier line does. The whole daemon
// as the page calls it is tests/integration/web_bridge_test.py.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "daemon/core/config.h"
#include "daemon/webbridge/web_bridge.h"
#include "daemon/webbridge/web_params.h"
#include "tests/unit/test_support.h"

namespace zucid {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- parameters ----

TEST(WebParamsTest, StrictDecoding) {
  // Each input with its expected DecodeStrict result; nullopt means the whole input is rejected.
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"A%26B+C", "A&B C"},
      {"100%%", "100%"},
      {"%ED%95%9C%EA%B8%80", "한글"},
      {"%zz", std::nullopt},
      {"ab%4", std::nullopt},
      {"%", std::nullopt},
      {"%ED%95", std::nullopt},  // cut-off UTF-8
      {"%C0%AF", std::nullopt},  // overlong
      {"", ""},
  };
  // "%%" decodes to a single '%'. A bad hex digit, a short or lone escape, cut-off UTF-8 and an
  // overlong form are all rejected, and the empty string decodes to empty.
  for (const auto& c : cases) EXPECT_EQ(DecodeStrict(c.in), c.out) << c.in;
}

// Everything after the first "s=" is the text, '&' included. So "s=TEXT&p=COM3&b=9600" yields the
// text "TEXT&p=COM3&b=9600", while p and b are still read from it. Names match without case, the
// first p wins, and an escaped CR LF decodes.
TEST(WebParamsTest, PrintPostTakesTheTextFromTheFirstSEquals) {
  struct Case {
    const char* in;
    const char* port;
    const char* rate;
    const char* text;
  } cases[] = {
      {"p=COM3&b=9600&s=A%26B+C", "COM3", "9600", "A&B C"},
      {"s=TEXT&p=COM3&b=9600", "COM3", "9600", "TEXT&p=COM3&b=9600"},
      {"p=COM3&b=9600", "COM3", "9600", ""},
      {"P=COM1&B=115200&s=x", "COM1", "115200", "x"},
      {"p=COM3&p=COM9&b=9600&s=a&b", "COM3", "9600", "a&b"},
      {"p=COM3&b=9600&s=line%0D%0Anext", "COM3", "9600", "line\r\nnext"},
  };
  for (const auto& c : cases) {
    auto got = ParsePrintPost(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(got->port, c.port) << c.in;
    EXPECT_EQ(got->baud_rate, c.rate) << c.in;
    EXPECT_EQ(got->text, c.text) << c.in;
  }
  // A single bad escape anywhere, even a trailing "%" in the text, rejects the whole post.
  EXPECT_FALSE(ParsePrintPost("p=COM%3&b=9600&s=x"));
  EXPECT_FALSE(ParsePrintPost("p=COM3&b=9600&s=50%"));
}

TEST(WebParamsTest, QueryParametersAreLenientAndMatchedWithoutCase) {
  // Unlike ParsePrintPost, '+' becomes a space, a bad escape is kept as written, and both "s" with
  // no '=' and an empty pair between "&&" are tolerated.
  WebParams p = DecodeParams("G=kt&k=a+b&i=%ED%99%8D&p=100%&&s&k=second");
  EXPECT_EQ(ParamValue(p, "g"), "kt");
  EXPECT_EQ(ParamValue(p, "k"), "a b");  // the first of a name
  EXPECT_EQ(ParamValue(p, "i"), "홍");
  EXPECT_EQ(ParamValue(p, "p"), "100%");  // a bad escape stays as it is
  EXPECT_EQ(ParamValue(p, "s"), "");
  EXPECT_EQ(ParamValue(p, "x"), "");
}

// ---- the bridge ----

// Keeps the login as the carrier line does: a click logs out when logged in,
// else logs in (at once, or never when `login_works` is false).
class FakeWebHost : public WebBridgeHost {
 public:
  explicit FakeWebHost(MainLoop& loop) : loop_(loop) {}

  void AddMemo(const std::string& line) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(line);
  }
  // Only the login flag and ID vary; the two other fields are always false.
  WebLogin Login() override {
    std::lock_guard<std::mutex> lock(mu_);
    return {logged_in_, false, false, login_id_};
  }
  std::string ApiGubun() override {
    Step("ApiGubun");
    return gubun_;
  }
  // The bridge must make this click on the main thread. When logged out, it logs in with whatever
  // ID PutLogin stored last, and the login holds only if login_works_ is set.
  void btn_LoginClick() override {
    std::lock_guard<std::mutex> lock(mu_);
    EXPECT_TRUE(loop_.IsMainThread());
    if (logged_in_) {
      steps_.push_back("logout");
      logged_in_ = false;
    } else {
      steps_.push_back("login " + id_field_);
      logged_in_ = login_works_;
      login_id_ = id_field_;
    }
  }
  // Step takes mu_ itself and std::mutex is not recursive, so the step is recorded before any lock
  // is held here and in PutLogin.
  void SwitchCarrier(const std::string& gubun) override {
    Step("switch " + gubun);
    gubun_ = gubun;
  }
  void PutLogin(const std::string& token, const std::string& id, const std::string& pw) override {
    Step("fields " + token + "/" + id + "/" + pw);
    std::lock_guard<std::mutex> lock(mu_);
    id_field_ = id;
  }
  void ComPrint(int idx, const std::string& port, const std::string& baud,
                const std::string& text) override {
    Step("print " + port + " " + baud + " " + text);
  }
  // Into the log, so that its place among the server's lines shows.
  void AddFirewallRule(const std::string& name, const std::string& app, int port) override {
    EXPECT_TRUE(loop_.IsMainThread());
    AddMemo("firewall " + name + " " + app + " " + std::to_string(port));
  }

  // Each call checks that it is on the main thread; tests compare steps_ as an exact ordered list.
  void Step(const std::string& s) {
    EXPECT_TRUE(loop_.IsMainThread()) << s;
    std::lock_guard<std::mutex> lock(mu_);
    steps_.push_back(s);
  }
  std::vector<std::string> steps() {
    std::lock_guard<std::mutex> lock(mu_);
    return steps_;
  }
  std::string log() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }
  // Sets up a login without recording steps, so steps() starts empty.
  void LoggedInAs(const std::string& gubun, const std::string& id) {
    std::lock_guard<std::mutex> lock(mu_);
    gubun_ = gubun;
    logged_in_ = true;
    login_id_ = id_field_ = id;
  }
  // From now on, a login click leaves the host logged out.
  void LoginFails() {
    std::lock_guard<std::mutex> lock(mu_);
    login_works_ = false;
  }

 private:
  MainLoop& loop_;
  std::mutex mu_;
  std::vector<std::string> lines_, steps_;
  std::string gubun_ = "KT", login_id_, id_field_;
  bool logged_in_ = false, login_works_ = true;
};

class WebBridgeTest : public ::testing::Test {
 protected:
  // The bridge gets the temporary Config.ini path, the two page origins it accepts, and the
  // program path that the firewall rule names.
  void SetUp() override {
    dir_ = zucid::testing::MakeTempFolder("web");
    config_ = dir_ / "Config.ini";
    bridge_ = std::make_unique<WebBridge>(
        *loop_, host_, seq_, random_,
        WebBridgeSettings{zucid::testing::Utf8(config_),
                          {"https://pos.example", "https://dev.example"},
                          "C:\\shop\\ZuCIDDaemon.exe"});
  }
  // The bridge goes first so nothing touches the folder while it is removed; the error_code
  // overload means a removal failure does not throw.
  void TearDown() override {
    bridge_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Builds the request the HTTP server would pass on: the path is the target up to '?' and the
  // query is what follows. GET, HEAD and POST go to IdHTTPServerCommandGet; any other method, such
  // as OPTIONS or DELETE, goes to IdHTTPServerCommandOther.
  HttpServer::Response Call(const std::string& method, const std::string& target,
                            std::map<std::string, std::string> headers = {},
                            std::string body = {}) {
    HttpServer::Request r;
    r.method = method;
    r.target = target;
    auto q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = target.substr(q + 1);
    r.headers = std::move(headers);
    r.body = std::move(body);
    r.remote_address = "127.0.0.1";
    return method == "GET" || method == "HEAD" || method == "POST"
               ? bridge_->IdHTTPServerCommandGet(r)
               : bridge_->IdHTTPServerCommandOther(r);
  }
  // Serves the main thread until the web login tasks have ended.
  void Settle() {
    // ProcessPending afterwards runs whatever the last task left queued for the main thread.
    ASSERT_TRUE(loop_->RunUntil([&] { return bridge_->RunningTasks() == 0; }, 30s));
    loop_->ProcessPending();
  }

  std::unique_ptr<MainLoop> loop_ = MainLoop::Create();
  FakeWebHost host_{*loop_};
  CidSeqSlot seq_;
  RandomSource random_;
  fs::path dir_, config_;
  std::unique_ptr<WebBridge> bridge_;
};

// The firewall rule is made for the port decided, before the server starts,
// with the configured number in full.
TEST_F(WebBridgeTest, PortFromConfigIni) {
  // Empty, zero and negative values fall back to 58289 and are rewritten to the file. 58281 is
  // used as is. 123456 is out of range, so the server listens on 58289, while the file and the
  // firewall rule keep 123456.
  struct Case {
    const char* ini;  // SYSTEM/Port line, or empty for none
    int listens;
    const char* file_after;
    int firewall;
  } cases[] = {
      {"", 58289, "Port=58289", 58289},
      {"Port=0", 58289, "Port=58289", 58289},
      {"Port=-3", 58289, "Port=58289", 58289},
      {"Port=58281", 58281, "Port=58281", 58281},
      // Not a port: not its low 16 bits either; the file stays as it is.
      {"Port=123456", 58289, "Port=123456", 123456},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    zucid::testing::WriteAll(config_, std::string("[SYSTEM]\r\n") + c.ini + "\r\n");
    // Marks where this case's log begins, so the searches below see only its own lines.
    const std::size_t from = host_.log().size();
    // A daemon of another test may hold the fallback port: then the start
    // must at least have tried that port.
    if (bridge_->LocalHTTPServer(-1)) {
      EXPECT_EQ(bridge_->ListeningPort(), c.listens);
    } else {
      EXPECT_NE(host_.log().find("cannot listen on port " + std::to_string(c.listens), from),
                std::string::npos)
          << host_.log();
    }
    EXPECT_NE(zucid::testing::ReadAll(config_).find(c.file_after), std::string::npos);
    const std::string lines = host_.log().substr(from);
    const std::size_t rule = lines.find("firewall _ZuCIDDaemon C:\\shop\\ZuCIDDaemon.exe " +
                                        std::to_string(c.firewall) + "\n");
    ASSERT_NE(rule, std::string::npos) << lines;
    // The firewall line must come before the line reporting the server as started.
    EXPECT_LT(rule, lines.find("로컬서버 : 실행")) << lines;
    // Stops the server so the next case starts from nothing.
    bridge_->LocalHTTPServerDisconnect();
  }
  EXPECT_NE(host_.log().find("Port 123456 는 포트 번호(1~65535)가 아니어서 58289 으로 엽니다"),
            std::string::npos);
}

TEST_F(WebBridgeTest, RestartReadsThePortAgainAndATakenPortFails) {
  zucid::testing::WriteAll(config_, "[SYSTEM]\r\nPort=58281\r\n");
  ASSERT_TRUE(bridge_->LocalHTTPServer(-1));
  Config(zucid::testing::Utf8(config_)).WriteInteger("SYSTEM", "Port", 58282);
  // A second start while running stops the server and reads the port again, which is now 58282.
  ASSERT_TRUE(bridge_->LocalHTTPServer(-1));
  EXPECT_EQ(bridge_->ListeningPort(), 58282);
  const std::string log = host_.log();
  const auto stopped = log.find("로컬서버 : 종료");
  ASSERT_NE(stopped, std::string::npos);
  EXPECT_NE(log.find("로컬서버 : 실행", stopped), std::string::npos);

  // A second bridge on the same port: the start fails with its reason.
  FakeWebHost other_host(*loop_);
  // The second bridge gets no page origins and no program path; only the taken port matters here.
  WebBridge other(*loop_, other_host, seq_, random_, {zucid::testing::Utf8(config_), {}});
  EXPECT_FALSE(other.LocalHTTPServer(-1));
  EXPECT_NE(other_host.log().find("[except] 로컬서버 : cannot listen on port 58282"),
            std::string::npos);
  EXPECT_FALSE(other.Active());
}

TEST_F(WebBridgeTest, CarrierSwitchLogsOutSwitchesAndLogsIn) {
  host_.LoggedInAs("LG", "shop01");
  auto res = Call("GET", "/start?g=kt&k=T1&i=shop01&p=pw&s=42", {{"origin", "https://pos.example"}});
  EXPECT_EQ(res.status, 200);
  // The answer comes back before Settle, so the logout, switch and login run afterwards as a task;
  // lowercase "kt" is taken as "KT".
  EXPECT_EQ(res.body, "SUCCESS");
  Settle();
  EXPECT_EQ(host_.steps(), (std::vector<std::string>{"ApiGubun", "logout", "switch KT",
                                                     "fields T1/shop01/pw", "login shop01"}));
  EXPECT_EQ(seq_.Get(), "42");
  EXPECT_NE(host_.log().find("[웹호출] CID API 변경 완료 : LG → KT"), std::string::npos);
}

TEST_F(WebBridgeTest, SameShopKeepsItsLoginAndTakesTheNewSequenceKey) {
  host_.LoggedInAs("KT", "shop01");
  Call("GET", "/start?g=KT&k=NEW-TOKEN&i=shop01&p=pw&s=77");
  Settle();
  // Same value of g and same ID: only the fields are updated, with no logout or login, yet the new
  // s is still stored.
  EXPECT_EQ(host_.steps(), (std::vector<std::string>{"ApiGubun", "fields NEW-TOKEN/shop01/pw"}));
  EXPECT_EQ(seq_.Get(), "77");

  // Another shop's ID logs the first out.
  Call("GET", "/start?g=KT&k=T&i=shop02&p=pw&s=");
  Settle();
  auto steps = host_.steps();
  // Skips the first request's two steps. A different ID forces a logout and a fresh login, and the
  // empty s clears the stored key.
  EXPECT_EQ(std::vector<std::string>(steps.begin() + 2, steps.end()),
            (std::vector<std::string>{"ApiGubun", "logout", "fields T/shop02/pw", "login shop02"}));
  EXPECT_EQ(seq_.Get(), "");
}

TEST_F(WebBridgeTest, FailedLoginAndMissingCarrierClearTheSequenceKey) {
  seq_.Set("9");
  auto res = Call("GET", "/start?g=SK&k=a&i=b&p=c");
  // With g=SK the request is refused at once with 401 and the stored key is cleared; the host
  // records no step for it.
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(seq_.Get(), "");

  host_.LoginFails();
  seq_.Set("9");
  Call("GET", "/start?g=KT&k=a&i=b&p=c&s=10");
  Settle();
  // The failed login is known only after the task ends, which is why the key is checked after
  // Settle.
  EXPECT_EQ(seq_.Get(), "");
  EXPECT_NE(host_.log().find("[웹호출] 실제 데몬 로그인 실패: FAIL"), std::string::npos);
}

TEST_F(WebBridgeTest, BlankLoginLogsOutOnTheMainThread) {
  host_.LoggedInAs("KT", "shop01");
  // The form body is read like a query string; the empty p makes it refuse with 401 and log the
  // shop out.
  auto res = Call("POST", "/start", {{"content-type", "application/x-www-form-urlencoded"}},
                  "g=KT&k=T&i=shop01&p=");
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(res.body, "FAIL");
  Settle();
  EXPECT_EQ(host_.steps(), (std::vector<std::string>{"logout"}));
  EXPECT_NE(host_.log().find("\"공백\" 값 존재 : \"로그아웃\" 했습니다"), std::string::npos);
}

TEST_F(WebBridgeTest, CommandsFromAnotherSiteAreRefusedAndDoNothing) {
  host_.LoggedInAs("KT", "shop01");
  struct Case {
    std::map<std::string, std::string> headers;
    const char* target;
  } cases[] = {
      {{{"origin", "https://evil.example"}}, "/start?g=KT&k=&i=&p="},
      {{{"origin", "https://pos.example/"}}, "/print?p=COM3&b=9600&s=x"},
      {{{"origin", "null"}}, "/start?g=KT&k=&i=&p="},
      {{{"sec-fetch-site", "cross-site"}}, "/print?p=COM3&b=9600&s=x"},
      {{{"sec-fetch-site", "same-site"}}, "/start?g=KT&k=&i=&p="},
  };
  // A foreign origin, an origin with a trailing slash, "null", and sec-fetch-site values of
  // cross-site or same-site all get 403 FAIL, and none of them reaches the host.
  for (const auto& c : cases) {
    auto res = Call("GET", c.target, c.headers);
    EXPECT_EQ(res.status, 403) << c.target;
    EXPECT_EQ(res.body, "FAIL");
  }
  // The owner's own navigation and the page itself are served.
  EXPECT_EQ(Call("GET", "/print?p=COM3&b=9600&s=x", {{"sec-fetch-site", "none"}}).status, 200);
  EXPECT_EQ(Call("GET", "/print?p=COM3&b=9600&s=y", {{"origin", "https://dev.example"}}).status,
            200);
  Settle();
  // Only the two allowed prints reached the host, in order.
  EXPECT_EQ(host_.steps(),
            (std::vector<std::string>{"print COM3 9600 x", "print COM3 9600 y"}));
  EXPECT_NE(host_.log().find("요청 거부 (/start): https://evil.example"), std::string::npos);
}

TEST_F(WebBridgeTest, PreflightAnswersOnlyThePagesOrigins) {
  auto ok = Call("OPTIONS", "/whatever", {{"origin", "https://dev.example"}});
  EXPECT_EQ(ok.status, 200);
  // Looks at the first header with that name and compares only its value.
  auto has = [](const HttpServer::Response& r, const std::string& name, const std::string& value) {
    for (const auto& [n, v] : r.headers) {
      if (n == name) return v == value;
    }
    return false;
  };
  EXPECT_TRUE(has(ok, "Access-Control-Allow-Origin", "https://dev.example"));
  EXPECT_TRUE(has(ok, "Vary", "Origin"));
  EXPECT_TRUE(has(ok, "Server", "VoZazOvaver/1.0"));
  // Origins must match exactly: a changed case, an explicit :443 and an empty origin are refused,
  // and the refusal carries no Access-Control header.
  for (const char* origin : {"https://DEV.example", "https://dev.example:443", ""}) {
    auto no = Call("OPTIONS", "/start", {{"origin", origin}});
    EXPECT_EQ(no.status, 403) << origin;
    for (const auto& [n, v] : no.headers) EXPECT_EQ(n.rfind("Access-Control", 0), std::string::npos);
  }
  // Methods other than the handled ones get 405.
  EXPECT_EQ(Call("DELETE", "/start").status, 405);
}

TEST_F(WebBridgeTest, EndingWhileATaskWaitsForTheMainThreadDoesNotHang) {
  host_.LoggedInAs("LG", "shop01");
  Call("GET", "/start?g=KT&k=a&i=b&p=c");
  // The task now waits for the main thread, which is ending the bridge.
  const auto began = std::chrono::steady_clock::now();
  // The loop is not pumped here, so destroying the bridge must end the waiting task by itself
  // within the limit.
  bridge_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
}

}  // namespace
}  // namespace zucid
