// The call history against a scripted KT control and a real HTTP server on
// loopback: which entries are newer than CidSeq, the order and form of the
// upload, the server's answers, the guards, and the listing of the button.
#include "daemon/uplink/call_history.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "tests/unit/uplink_test_peer.h"
#include "tools/web_server/stand_in_web_server.h"

namespace zucid {
namespace {

using tools::Answer;
using tools::StandInWebServer;

// Fixed token that must appear as the apiKey query of every upload URL.
constexpr char kToken[] = "9D2E0F68-A17C-4B93-8E56-C0D4F2A91E37";

// One object serves as both hosts: it records memo lines, warning boxes and opened URLs, and
// RandomTag is fixed at 4321, so expected log lines start with "<4321".
class TestHost : public UplinkHost, public CallHistoryHost {
 public:
  void AddMemo(const std::string& msg) override { lines.push_back(msg); }
  std::string ServerUrl() const override { return url; }
  std::string UserToken() const override { return token; }
  void SetSendButtonCaption(const std::string&) override {}
  void SetSecondsLabel(const std::string&) override {}
  bool SendCallHistory() override { return true; }
  int RandomTag() override { return 4321; }
  CallQueue* Queue() override { return nullptr; }
  void WarningBox(const std::string& text, const std::string& caption) override {
    boxes.push_back(text + "|" + caption);
  }
  void OpenUrl(const std::string& u) override { opened.push_back(u); }

  // Exact whole-line match, not a substring search.
  bool Has(const std::string& line) const {
    for (const auto& l : lines) {
      if (l == line) return true;
    }
    return false;
  }

  // url stays empty until SetUp fills it with the local server's base URL.
  std::string url, token = kToken;
  std::vector<std::string> lines, boxes, opened;
};

// Answers GetCallList from a script; nothing else is used here.
class ScriptedKt : public KtControl {
 public:
  int Login(int, const std::string&, const std::string&, const std::string&) override { return 0; }
  int LoginKickOut() override { return 0; }
  void Logout() override {}
  int SetApiMode(int, int) override { return 0; }
  std::string GetEnv(const std::string&, const std::string&) override { return {}; }
  std::string GetApiVer() override { return {}; }
  // Records each call's kind, start and count, then runs the during_call hook, then throws
  // CarrierError with fail's text if it is set, else returns list.
  KtCallList GetCallList(int kind, int start, int count) override {
    calls.push_back({kind, start, count});
    if (during_call) during_call();
    if (!fail.empty()) throw CarrierError(fail, true);
    return list;
  }
  void HelpEx(int) override {}
  void FindPasswdEx(int) override {}
  void SetMyInfo() override {}
  int LineJoin(const std::string&) override { return 0; }

  KtCallList list;
  std::string fail;
  std::function<void()> during_call;
  std::vector<std::vector<int>> calls;
};

// A complete item whose exact uploaded JSON is ItemJson with the same dbid.
KtCallItem Item(const std::string& dbid) {
  KtCallItem it;
  it.Date = "2026/12/09 14:00:00";
  it.Caller = "01012345678";
  it.Callee = "0212345678";
  it.Kind = "1";
  it.Status = "2";
  it.DBID = dbid;
  it.FwdCall = "0";
  it.FwdPhone = "";
  return it;
}

// Elements may be full items, nullopt or Unreadable markers.
KtCallList ListOf(const std::vector<KtCallElement>& items) {
  KtCallList l;
  l.is_array = true;
  l.items = items;
  return l;
}

// Exact upload form of Item(dbid): slashes in the date escaped as "\/", Kind, Status and FwdCall
// as numbers, and dbid as a string.
std::string ItemJson(const std::string& dbid) {
  return "{\"eventType\":\"KT\",\"eventDate\":\"2026\\/12\\/09 14:00:00\",\"caller\":"
         "\"01012345678\",\"callee\":\"0212345678\",\"eventKind\":1,\"eventStatus\":2,\"dbid\":\"" +
         dbid + "\",\"fwdCall\":0,\"fwdPhone\":\"\"}";
}

class CallHistoryTest : public ::testing::Test {
 protected:
  // Default state passes every guard: logged in, KT, server mode 1 and CidSeq "20".
  void SetUp() override {
    login_.IsCidLoggedIn = true;
    g_.ApiGubun = "KT";
    g_.ServerMode = 1;
    seq_.Set("20");
    host_.url = server_.base_url();
  }

  std::string Seq() {
    return seq_.Get();
  }
  std::int64_t ErrCnt() {
    return status_.ErrCnt();
  }
  std::vector<tools::RecordedRequest> Posts() { return server_.Posts("callall.asp"); }

  StandInWebServer server_;
  GlobalVars g_;
  TestHost host_;
  ScriptedKt kt_;
  KtControl* kt_ptr_ = &kt_;
  LoginState login_;
  CidSeqSlot seq_;
  ServerSendStatus status_;
  // The control is fetched through the lambda on each run, so setting kt_ptr_ to null simulates a
  // missing control; history_ is declared last, so every member it references is already built.
  CallHistory history_{g_, login_, seq_, [this] { return kt_ptr_; }, status_, host_, host_};
};

// Read order is from the last element back: "3", "100", "200". Against CidSeq "20", "100" loses as
// text ('1' < '2'), so only 3 and 200 are posted, CidSeq is emptied and ErrCnt stays 0.
TEST_F(CallHistoryTest, UploadsOnlyNewerEntriesInReadOrder) {
  UplinkTestPeer::SetErrCnt(status_, 0);
  kt_.list = ListOf({Item("200"), Item("100"), Item("3")});

  EXPECT_TRUE(history_.SendServerGetCallList());

  // A single read: kind 1, start 0, count 300.
  ASSERT_EQ(kt_.calls, (std::vector<std::vector<int>>{{1, 0, 300}}));
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, std::string("/api/cid/callall.asp?apiKey=") + kToken);
  EXPECT_EQ(posts[0].headers["content-type"], "application/json");
  EXPECT_EQ(posts[0].body, "{\"datas\":[" + ItemJson("3") + "," + ItemJson("200") + "]}");
  EXPECT_TRUE(host_.Has("<4321 : 2> [ServerSend] [CID] GetCallList 서버로 2건 묶음 전송 시도..."));
  EXPECT_TRUE(host_.Has("<4321 : 3> [ServerSend] [CID] GetCallList 전송 완료: 최근 2 건"));
  EXPECT_EQ(Seq(), "");
  EXPECT_EQ(ErrCnt(), 0);
  EXPECT_FALSE(history_.Busy());
}

// Comparison is by text in UTF-16 code units, not by number: "10" is not newer than "9" because
// '1' < '9', and "2" is a proper prefix of "20", so it is smaller.
TEST_F(CallHistoryTest, NewerMeansLaterInUtf16Order) {
  struct Case {
    const char* dbid;
    const char* seq;
    bool newer;
  };
  const Case cases[] = {
      {"3", "20", true},
      {"200", "20", true},
      {"100", "20", false},
      {"20", "20", false},
      {"2", "20", false},  // a proper prefix is smaller
      {"20a", "20", true},
      {"10", "9", false},  // text, not numbers
      {"A", "a", false},
      // U+FF01 is one unit above the surrogates; U+1F600 is a surrogate pair.
      // UTF-8 byte order would say the opposite.
      {"\xEF\xBC\x81", "\xF0\x9F\x98\x80", true},
      {"\xF0\x9F\x98\x80", "\xEF\xBC\x81", false},
      {"가", "A", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNewerDbid(c.dbid, c.seq), c.newer) << c.dbid << " vs " << c.seq;
  }
  // Input that is not valid UTF-8 throws instead of being compared.
  EXPECT_THROW(IsNewerDbid("9\xFF", "1"), std::invalid_argument);
  EXPECT_THROW(IsNewerDbid("\xED\xA0\x80", "1"), std::invalid_argument);  // an encoded surrogate
}

// Server mode 0 with CidSeq "0": every dbid from "1" to "300" starts with a digit above '0', so
// all 300 are newer. They are posted from "300" down, each logged with a three-digit index,
// followed by the URL and the pretty-printed CRLF JSON.
TEST_F(CallHistoryTest, ReadsThreeHundredFromTheLastElementOnTheDevelopmentServer) {
  g_.ServerMode = 0;
  seq_.Set("0");
  std::vector<KtCallElement> items;
  for (int i = 1; i <= 300; ++i) items.push_back(Item(std::to_string(i)));
  kt_.list = ListOf(items);

  EXPECT_TRUE(history_.SendServerGetCallList());

  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  auto datas = nlohmann::json::parse(posts[0].body).at("datas");
  ASSERT_EQ(datas.size(), 300u);
  for (int n = 0; n < 300; ++n) EXPECT_EQ(datas[n].at("dbid"), std::to_string(300 - n));
  EXPECT_TRUE(host_.Has("<4321 : 1> [ServerSend] [CID] CallList 001 : " + ItemJson("300")));
  EXPECT_TRUE(host_.Has("<4321 : 1> [ServerSend] [CID] CallList 300 : " + ItemJson("1")));
  EXPECT_TRUE(host_.Has("<4321> [ServerSend] [CID] CallList URL 호출 : " + host_.url +
                        "callall.asp?apiKey=" + kToken));
  bool pretty = false;
  for (const auto& l : host_.lines) {
    // rfind at position 0 acts as a starts-with test.
    pretty |= l.rfind("<4321> [GetCallList 300 Json] \r\n{\r\n  \"datas\": [\r\n    {", 0) == 0;
  }
  EXPECT_TRUE(pretty);
}

// Against "5", the dbids "3", "100" and "40" compare smaller and "5" is equal, so none is newer;
// the run still returns true and empties CidSeq, sending no request at all.
TEST_F(CallHistoryTest, NothingNewerEmptiesCidSeqWithoutPosting) {
  seq_.Set("5");
  kt_.list = ListOf({Item("3"), Item("100"), Item("40"), Item("5")});

  EXPECT_TRUE(history_.SendServerGetCallList());

  EXPECT_TRUE(server_.Requests().empty());  // not even the probe
  EXPECT_TRUE(host_.Has("<4321 : 3> [ServerSend] [CID] GetCallList 조회 결과 : 0 건"));
  EXPECT_EQ(Seq(), "");
}

// Unset properties read as "" or 0, a non-numeric Status reads as 0, and an entry whose DBID is
// not UTF-8 is logged and skipped; the null element adds nothing to the upload.
TEST_F(CallHistoryTest, NullsReadAsZeroOrEmptyAndBrokenElementsAreSkipped) {
  KtCallItem sparse;
  sparse.DBID = "30";
  sparse.Status = "abc";
  sparse.FwdCall = "7";
  KtCallItem broken = Item("9\xFF");
  // Read order: broken, null element, sparse, 21.
  kt_.list = ListOf({Item("21"), sparse, std::nullopt, broken});

  EXPECT_TRUE(history_.SendServerGetCallList());

  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body,
            "{\"datas\":[{\"eventType\":\"KT\",\"eventDate\":\"\",\"caller\":\"\",\"callee\":\"\","
            "\"eventKind\":0,\"eventStatus\":0,\"dbid\":\"30\",\"fwdCall\":7,\"fwdPhone\":\"\"}," +
                ItemJson("21") + "]}");
  EXPECT_TRUE(host_.Has("<4321> [except] for 문 깨진 값 존재: DBID is not valid UTF-8"));
}

// Each unreadable element gives its own [except] line, its text trimmed of surrounding spaces and
// line breaks, in read order (last element first); the readable items still upload and CidSeq
// empties.
TEST_F(CallHistoryTest, UnreadableElementsAreLoggedOneByOneAndTheOthersStillGo) {
  // Read order: not an object, 30, null, a failed property read, 21.
  kt_.list = ListOf({Item("21"),
                     KtCallElement::Unreadable("  KTPCBizX call item DBID : 예외 발생\r\n"),
                     std::nullopt, Item("30"),
                     KtCallElement::Unreadable("element of type 3 is not an object")});

  EXPECT_TRUE(history_.SendServerGetCallList());

  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "{\"datas\":[" + ItemJson("30") + "," + ItemJson("21") + "]}");
  std::vector<std::string> broken;
  for (const auto& l : host_.lines) {
    if (l.find("[except]") != std::string::npos) broken.push_back(l);
  }
  EXPECT_EQ(broken, (std::vector<std::string>{
                        "<4321> [except] for 문 깨진 값 존재: element of type 3 is not an object",
                        "<4321> [except] for 문 깨진 값 존재: KTPCBizX call item DBID : 예외 발생",
                    }));
  EXPECT_EQ(Seq(), "");
}

// Only a whole 32-bit signed integer, with an optional sign, is read; overflow reads as 0. The
// minimum is written as an expression because 2147483648 does not fit in an int.
TEST_F(CallHistoryTest, IntegerPropertiesReadAsZeroUnlessA32BitInteger) {
  struct Case {
    KtValue v;
    int want;
  };
  const Case cases[] = {
      {"12", 12},        {"-3", -3},        {"+4", 4},
      {std::nullopt, 0}, {"", 0},           {"1.5", 0},
      {"x", 0},          {"2147483648", 0}, {"-2147483648", -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(KtInt(c.v), c.want) << c.v.value_or("(null)");
}

// Guard 0 is logged out, 1 is an empty CidSeq, 2 is a run already in progress; each returns false
// without a KT read, a log line or a request.
TEST_F(CallHistoryTest, DoesNothingWhileLoggedOutWithoutCidSeqOrWhileRunning) {
  kt_.list = ListOf({Item("99")});
  for (int guard = 0; guard < 3; ++guard) {
    login_.IsCidLoggedIn = guard != 0;
    seq_.Set(guard == 1 ? "" : "20");
    // The peer sets the otherwise hidden running flag to simulate a run already in progress.
    UplinkTestPeer::SendingCallList(history_) = guard == 2;

    EXPECT_FALSE(history_.SendServerGetCallList()) << guard;
    EXPECT_EQ(history_.Busy(), guard == 2);
  }
  EXPECT_TRUE(kt_.calls.empty());
  EXPECT_TRUE(host_.lines.empty());
  EXPECT_TRUE(server_.Requests().empty());
}

// An empty history returns false, logs one line and keeps CidSeq, so a later run reads it again.
TEST_F(CallHistoryTest, EmptyHistoryIsTriedAgainLater) {
  kt_.list = KtCallList{};

  EXPECT_FALSE(history_.SendServerGetCallList());

  EXPECT_EQ(host_.lines,
            std::vector<std::string>{
                "<4321> [ServerSend] [CID] GetCallList : 조회된 통화 내역이 없습니다."});
  EXPECT_EQ(Seq(), "20");
  EXPECT_FALSE(history_.Busy());
}

// LG returns true but only logs that the feature is missing; it neither reads the control nor
// clears CidSeq.
TEST_F(CallHistoryTest, LgHasNoHistoryAndKeepsCidSeq) {
  g_.ApiGubun = "LG";

  EXPECT_TRUE(history_.SendServerGetCallList());

  EXPECT_EQ(host_.lines,
            std::vector<std::string>{"<4321> [ServerSend] [CID] LG GetCallHistory 기능 없음"});
  EXPECT_TRUE(kt_.calls.empty());
  EXPECT_EQ(Seq(), "20");
  EXPECT_FALSE(history_.Busy());
}

// ErrCnt grows across cases (1 then 2). With an error code, Text is that code and Msg is the error
// body; without one, Text is the status's reason phrase and Msg is empty even though the body has
// text.
TEST_F(CallHistoryTest, ServerErrorAnswerCountsAndKeepsCidSeq) {
  struct Case {
    Answer answer;
    std::string line;
  };
  Answer e01;
  e01.kind = Answer::Kind::kError;
  e01.status = 500;
  e01.error_code = "E01";
  e01.error_body = "bad key";
  Answer plain;
  plain.kind = Answer::Kind::kError;
  plain.status = 503;
  plain.body = "down for maintenance";
  const Case cases[] = {
      {e01, "ErrCnt=1 | Code=500 | Text=E01 | Msg=bad key"},
      {plain, "ErrCnt=2 | Code=503 | Text=Service Unavailable | Msg="},
  };
  kt_.list = ListOf({Item("300")});
  for (const Case& c : cases) {
    server_.SetAnswer(c.answer);
    host_.lines.clear();

    EXPECT_FALSE(history_.SendServerGetCallList());

    EXPECT_TRUE(host_.Has("<4321> [ServerSend] [CID] CallList 서버 응답 에러 : " + c.line))
        << ::testing::PrintToString(host_.lines);
    EXPECT_EQ(Seq(), "20");
  }
  EXPECT_EQ(ErrCnt(), 2);
  EXPECT_EQ(Posts().size(), 2u);
}

// The server is destroyed at the end of the block, so its address is left with nothing serving it.
TEST_F(CallHistoryTest, UnreachableServerKeepsCidSeq) {
  {
    StandInWebServer gone;
    host_.url = gone.base_url();
  }
  kt_.list = ListOf({Item("300")});

  EXPECT_FALSE(history_.SendServerGetCallList());

  EXPECT_TRUE(host_.Has("<4321> [ServerSend] 서버 접속 불가"));
  EXPECT_EQ(Seq(), "20");
  // Only an answer from the server counts as an error; an unreachable server does not.
  EXPECT_EQ(ErrCnt(), 0);
}

// Without a token (pass 0) or an address (pass 1), nothing is posted, yet the run returns true and
// empties CidSeq, so those entries are dropped.
TEST_F(CallHistoryTest, WithoutTokenOrAddressTheUploadIsDropped) {
  for (int no_address = 0; no_address < 2; ++no_address) {
    seq_.Set("20");
    host_.token = no_address ? kToken : "";
    host_.url = no_address ? "" : server_.base_url();
    host_.lines.clear();
    kt_.list = ListOf({Item("300")});

    EXPECT_TRUE(history_.SendServerGetCallList()) << no_address;

    EXPECT_TRUE(host_.Has(
        "<4321 : 3> [ServerSend] [CID] GetCallList : (테스트 혹은 직접로그인 모드) 무조건 True"));
    EXPECT_EQ(Seq(), "") << no_address;
  }
  EXPECT_TRUE(Posts().empty());
}

// A control failure logs one [except] line with its message trimmed and clears Busy; a null
// control logs its own message and keeps CidSeq.
TEST_F(CallHistoryTest, FailuresEndInOneExceptLine) {
  // The control fails the call.
  kt_.fail = "  boom\r\n";
  EXPECT_FALSE(history_.SendServerGetCallList());
  EXPECT_EQ(host_.lines, std::vector<std::string>{"<4321> [except] SendServerGetCallList : boom"});
  EXPECT_FALSE(history_.Busy());

  // No control at all.
  kt_ptr_ = nullptr;
  host_.lines.clear();
  EXPECT_FALSE(history_.SendServerGetCallList());
  EXPECT_EQ(host_.lines, std::vector<std::string>{
                             "<4321> [except] SendServerGetCallList : KT control not created"});
  EXPECT_EQ(Seq(), "20");
}

// The hook stores a new CidSeq while the run is reading; clearing after the upload must not wipe
// that value.
TEST_F(CallHistoryTest, CidSeqSentDuringTheUploadWaitsForTheNextRun) {
  kt_.list = ListOf({Item("300")});
  kt_.during_call = [&] { seq_.Set("400"); };

  EXPECT_TRUE(history_.SendServerGetCallList());

  EXPECT_EQ(Posts().size(), 1u);
  EXPECT_EQ(Seq(), "400");
}

// The listing logs a count line, then three lines per element starting from the last one; FwdPhone
// is shown in parentheses and missing values as empty or 0.
TEST_F(CallHistoryTest, ListingShowsEveryPropertyFromTheLastElement) {
  KtCallItem full = Item("DB-77");
  full.FwdCall = "2";
  full.FwdPhone = "01099998888";
  full.HasRecord = "1";
  full.HasAiRecord = "0";
  full.WhowhoPubNm = "행복치킨";
  full.WhowhoBusiNm = "음식점";
  full.WhowhoSpamDesc = "";
  full.WhowhoBlockPh = "3";
  KtCallItem sparse;
  sparse.DBID = "DB-1";
  kt_.list = ListOf({sparse, full});

  // The listing does not compare against CidSeq "20": both dbids are listed.
  history_.btn_GetCallListClick();

  EXPECT_EQ(kt_.calls, (std::vector<std::vector<int>>{{1, 0, 300}}));
  const std::vector<std::string> want = {
      "[CID] 수신/발신 이력 : 2건",
      "[CID] 001 : [기본] Date(날짜):2026/12/09 14:00:00 | Caller(발신):01012345678 | "
      "Callee(수신):0212345678 | Kind(종류):1 | Status(상태):2 | "
      "DBID(통화내역 고유 일련번호):DB-77 | FwdCall(착신전환 번호):2(01099998888)",
      "  >> [AI] 녹취:1 | AI녹취:0 | AI메모:0",
      "  >> [WhoWho] 업체:행복치킨 | 업종:음식점 | 스팸: | 차단수:3",
      "[CID] 002 : [기본] Date(날짜): | Caller(발신): | Callee(수신): | Kind(종류):0 | "
      "Status(상태):0 | DBID(통화내역 고유 일련번호):DB-1 | FwdCall(착신전환 번호):0()",
      "  >> [AI] 녹취:0 | AI녹취:0 | AI메모:0",
      "  >> [WhoWho] 업체: | 업종: | 스팸: | 차단수:0",
  };
  EXPECT_EQ(host_.lines, want);
}

// Listing lines carry no tag prefix; the failing control's trailing space is trimmed from its
// message.
TEST_F(CallHistoryTest, ListingWithoutHistoryOrWithAFailingControl) {
  kt_.list = KtCallList{};
  history_.btn_GetCallListClick();
  kt_.fail = "boom ";
  history_.btn_GetCallListClick();

  EXPECT_EQ(host_.lines, (std::vector<std::string>{
                             "[CID] GetCallList : 조회된 통화 내역이 없습니다.",
                             "[except] GetCallList : boom",
                         }));
}

// The count covers all three elements, but after DB-3's three lines the listing stops at the
// unreadable element, so DB-1 is never shown: 1 + 3 + 1 lines.
TEST_F(CallHistoryTest, ListingEndsAtAnUnreadableElement) {
  kt_.list = ListOf({Item("DB-1"), KtCallElement::Unreadable(" 읽을 수 없음\n"), Item("DB-3")});

  history_.btn_GetCallListClick();

  ASSERT_EQ(host_.lines.size(), 5u) << ::testing::PrintToString(host_.lines);
  EXPECT_EQ(host_.lines[0], "[CID] 수신/발신 이력 : 3건");
  EXPECT_NE(host_.lines[1].find("DBID(통화내역 고유 일련번호):DB-3 |"), std::string::npos);
  EXPECT_EQ(host_.lines[4], "[except] GetCallList : 읽을 수 없음");
}

// Only KT needs the login; LG opens its back-office page even while logged out, showing no box and
// never reading the control.
TEST_F(CallHistoryTest, ListingNeedsKtLoginAndOpensThePageForLg) {
  login_.IsCidLoggedIn = false;
  history_.btn_GetCallListClick();
  EXPECT_EQ(host_.boxes, std::vector<std::string>{"로그인이 필요합니다!|[CID] 알림"});

  g_.ApiGubun = "LG";
  history_.btn_GetCallListClick();
  EXPECT_EQ(host_.opened,
            std::vector<std::string>{std::string(build::kLgBackofficeUrl) +
                                     "/premium/backoffice/main.su.html?act=call_log_inbound"});

  EXPECT_EQ(host_.boxes.size(), 1u);
  EXPECT_TRUE(kt_.calls.empty());
  EXPECT_TRUE(host_.lines.empty());
}

}  // namespace
}  // namespace zucid
