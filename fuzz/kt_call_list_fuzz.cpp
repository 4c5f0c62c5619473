// The KT call list as JSON text: read as the simulated control's GetCallList
// result, then listed and turned into the upload's items the way the call
// history does it, with the JSON text helpers on the raw text as well. Every
// object the upload would send must be JSON that parses.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/carrier/sim/sim_carrier.h"
#include "daemon/core/json_text.h"
#include "daemon/uplink/call_history.h"
#include "fuzz/fuzz_support.h"
#include "tests/unit/uplink_test_peer.h"

using namespace zucid;
using namespace zucid::fuzz;

namespace {

class Host : public UplinkHost, public CallHistoryHost {
 public:
  void AddMemo(const std::string& msg) override { lines.push_back(msg); }
  std::string ServerUrl() const override { return {}; }
  std::string UserToken() const override { return {}; }
  void SetSendButtonCaption(const std::string&) override {}
  void SetSecondsLabel(const std::string&) override {}
  bool SendCallHistory() override { return true; }
  int RandomTag() override { return 4321; }
  CallQueue* Queue() override { return nullptr; }
  void WarningBox(const std::string&, const std::string&) override {}
  void OpenUrl(const std::string&) override {}
  std::vector<std::string> lines;
};

class ListKt : public KtControl {
 public:
  explicit ListKt(KtCallList l) : list(std::move(l)) {}
  int Login(int, const std::string&, const std::string&, const std::string&) override { return 0; }
  int LoginKickOut() override { return 0; }
  void Logout() override {}
  int SetApiMode(int, int) override { return 0; }
  std::string GetEnv(const std::string&, const std::string&) override { return {}; }
  std::string GetApiVer() override { return {}; }
  KtCallList GetCallList(int, int, int) override { return list; }
  void HelpEx(int) override {}
  void FindPasswdEx(int) override {}
  void SetMyInfo() override {}
  int LineJoin(const std::string&) override { return 0; }
  KtCallList list;
};

// JSON's grammar allows a lone surrogate's escape, which our writers keep on
// purpose; nlohmann refuses it, so each such escape is read as a plain letter.
std::string SurrogatesAsLetters(std::string text) {
  for (std::size_t at = text.find("\\u"); at != std::string::npos; at = text.find("\\u", at + 1)) {
    if (at + 6 > text.size()) break;
    const std::string_view hex = std::string_view(text).substr(at + 2, 4);
    if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) continue;
    if ((hex[0] == 'd' || hex[0] == 'D') && std::string_view("89abcdefABCDEF").find(hex[1]) !=
                                                  std::string_view::npos) {
      text.replace(at + 2, 4, "0041");
    }
  }
  return text;
}

void CheckJson(const std::string& text, const char* what) {
  try {
    const auto parsed = nlohmann::json::parse(SurrogatesAsLetters(text));
    (void)parsed;
  } catch (const nlohmann::json::out_of_range&) {
    // A number past what a double holds: JSON all the same.
  } catch (const nlohmann::json::exception&) {
    Fail(what, text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // list JSON \0 CidSeq
  const auto parts = SplitAtNul(AsText(data, size), 2);
  const std::string body(parts[0]);
  const std::string seq = parts.size() > 1 ? std::string(parts[1]) : "20";

  // The helpers take any text; what they give back for JSON must stay JSON.
  const std::string escaped = EscapeJsonString(body);
  CheckJson(escaped, "escaped string is not JSON");
  for (const char c : escaped) Check(static_cast<unsigned char>(c) < 0x80, "escape not ASCII");
  // A re-laid-out text must be JSON again, and laying it out again changes nothing.
  const std::string minified = GetJsonMinifi(body);
  if (minified != body) {
    CheckJson(minified, "minified JSON does not parse");
    Check(GetJsonMinifi(minified) == minified, "minifying twice differs", minified);
  }
  const std::string pretty = GetJsonPretty(body, 2);
  if (pretty != body) CheckJson(pretty, "pretty JSON does not parse");

  std::string error;
  const auto list = SimCallListFromJson(body, &error);
  if (!list) {
    Check(!error.empty(), "refused call list without a reason");
    return 0;
  }
  for (const KtCallElement& e : list->items) {
    if (!e) continue;
    CheckJson(CallHistoryItemJson(*e, "KT"), "uploaded item is not JSON");
    for (const KtCallItemField& f : kKtCallItemFields) KtInt((*e).*(f.value));
    try {
      IsNewerDbid((*e).DBID.value_or(""), seq);
    } catch (const std::invalid_argument&) {
      // A DBID that is not UTF-8: the upload logs it and passes over the item.
    }
  }

  GlobalVars g;
  g.ApiGubun = "KT";
  g.ServerMode = 0;  // the development server: every object is logged too
  LoginState login;
  login.IsCidLoggedIn = true;
  CidSeqSlot cid_seq;
  cid_seq.Set(seq);
  ListKt kt(*list);
  ServerSendStatus status;
  Host host;
  CallHistory history(g, login, cid_seq, [&kt]() -> KtControl* { return &kt; }, status, host, host);
  history.btn_GetCallListClick();
  int count = 0;
  const std::string datas = UplinkTestPeer::NewerItemsJson(history, *list, seq, &count);
  if (count > 0) CheckJson("{\"datas\":[" + datas + "]}", "upload body is not JSON");
  return 0;
}
