// The page's command parameters: the lenient decoding of a query or form body
// (/start, GET /print) and the print command's strict POST reading. Then the
// same text as whole requests through the bridge's command handlers, without
// a socket: as a query, as a form body, and read as "METHOD TARGET", header
// lines, an empty line and a body.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "daemon/webbridge/web_bridge.h"
#include "daemon/webbridge/web_params.h"
#include "fuzz/fuzz_support.h"

using namespace zucid;
using namespace zucid::fuzz;

namespace {

// Logs in at once when given the fields, so that no login task waits.
class Host : public WebBridgeHost {
 public:
  void AddMemo(const std::string&) override {}
  WebLogin Login() override {
    std::lock_guard<std::mutex> lock(mu_);
    WebLogin w;
    w.IsCidLoggedIn = logged_in_;
    w.CidLoginId = id_;
    return w;
  }
  std::string ApiGubun() override {
    std::lock_guard<std::mutex> lock(mu_);
    return gubun_;
  }
  void btn_LoginClick() override {}
  void SwitchCarrier(const std::string& gubun) override {
    std::lock_guard<std::mutex> lock(mu_);
    gubun_ = gubun;
  }
  void PutLogin(const std::string&, const std::string& id, const std::string&) override {
    std::lock_guard<std::mutex> lock(mu_);
    logged_in_ = true;
    id_ = id;
  }
  void ComPrint(int, const std::string& port, const std::string& baud,
                const std::string& text) override {
    Check(!port.empty() && !baud.empty() && !text.empty(), "print with an empty parameter");
  }
  void AddFirewallRule(const std::string&, const std::string&, int) override {}
  void LoggedOut() {
    std::lock_guard<std::mutex> lock(mu_);
    logged_in_ = false;
  }

 private:
  std::mutex mu_;
  bool logged_in_ = false;
  std::string gubun_ = "KT", id_;
};

struct Bridge {
  std::unique_ptr<MainLoop> loop = MainLoop::Create();
  Host host;
  CidSeqSlot seq;
  RandomSource random;
  WebBridge bridge{*loop, host, seq, random,
                   WebBridgeSettings{"/nonexistent/Config.ini",
                                     {"https://www.example.com", "https://dev.example.com"},
                                     "/nonexistent/ZuCIDDaemon"}};
};

void Serve(Bridge& b, HttpServer::Request r) {
  const auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  r.remote_address = "127.0.0.1";
  b.host.LoggedOut();
  const HttpServer::Response res = r.method == "GET" || r.method == "HEAD" || r.method == "POST"
                                       ? b.bridge.IdHTTPServerCommandGet(r)
                                       : b.bridge.IdHTTPServerCommandOther(r);
  Check(res.status >= 200 && res.status < 600, "no HTTP status");
  // The work after the reply: the prints and the login task.
  Check(b.loop->RunUntil([&] { return b.bridge.RunningTasks() == 0; }, std::chrono::seconds(5)),
        "a login task did not end");
  b.loop->ProcessPending();
}

// "METHOD TARGET" LF header lines LF LF body; CR before LF dropped.
void ServeRaw(Bridge& b, std::string_view text) {
  HttpServer::Request r;
  auto line = [&text]() {
    const std::size_t lf = text.find('\n');
    std::string_view l = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    return l;
  };
  const std::string_view first = line();
  const std::size_t space = first.find(' ');
  if (space == std::string_view::npos) return;
  r.method = first.substr(0, space);
  r.target = first.substr(space + 1);
  for (std::string_view h = line(); !h.empty(); h = line()) {
    const std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(h.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    r.headers[name] = std::string(value);
  }
  r.body = text;
  Serve(b, std::move(r));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = AsText(data, size);

  const WebParams params = DecodeParams(text);
  for (const auto& [name, value] : params) {
    // Decoding never makes text longer: each escape or '+' stands for one byte.
    Check(name.size() + value.size() <= text.size(), "decoded item longer than its text", name);
  }
  for (const char* name : {"g", "k", "i", "p", "s", "b", "G", "P"}) {
    const std::string value = ParamValue(params, name);
    Check(value.size() <= text.size(), "value longer than the text", value);
  }

  if (const auto strict = DecodeStrict(text)) {
    Check(IsUtf8(*strict), "strict decoding gave bytes that are not UTF-8", *strict);
    Check(strict->size() <= text.size(), "strict decoding made the text longer", *strict);
  }

  if (const auto post = ParsePrintPost(text)) {
    Check(IsUtf8(post->text), "print text is not UTF-8", post->text);
    Check(post->text.size() <= text.size(), "print text longer than the body", post->text);
    // The text is what follows the first "s=", decoded the strict way.
    const std::size_t at = text.find("s=");
    if (at != std::string_view::npos && (at == 0 || text[at - 1] == '&')) {
      const auto again = DecodeStrict(text.substr(at + 2));
      if (again) Check(*again == post->text, "print text differs from its strict decoding");
    }
  }

  static Bridge* b = new Bridge;  // kept for the whole run: a loop per input costs too much
  const std::string t(text);
  Serve(*b, {"GET", "/print?" + t, {}, {}, {}, {}, {}});
  Serve(*b, {"POST", "/start?" + t, {}, {}, {}, {}, {}});
  Serve(*b, {"POST", "/print", {}, {}, {{"content-type", "application/x-www-form-urlencoded"}}, t, {}});
  Serve(*b, {"POST", "/print", {}, {}, {}, t, {}});  // a body in the page's code page
  ServeRaw(*b, text);
  return 0;
}
