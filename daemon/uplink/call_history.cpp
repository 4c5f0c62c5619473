/*
 * Reads the KT control's recent call list and either lists it in the log or uploads the entries
 * newer than the stored CidSeq to the web server. Both paths fetch through FetchList and walk the
 * list from its last element to its first. SendServerGetCallList picks the newer items with
 * NewerItemsJson, which compares DBIDs as UTF-16 text built by Utf16Units. It posts them in one
 * JSON body and empties CidSeq through ClearIf once the run counts as done. The
 * isProc_Send_CallList flag keeps two uploads from overlapping.
 */
#include "daemon/uplink/call_history.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "build_config.h"
#include "daemon/core/auto_reset.h"
#include "daemon/core/text_util.h"
#include "daemon/core/json_text.h"

namespace zucid {
namespace {

// UTF-8 to UTF-16 code units; an invalid sequence becomes U+FFFD and clears `valid`.
std::u16string Utf16Units(std::string_view s, bool& valid) {
  valid = true;
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0;
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (b0 < 0x80) {
      cp = b0, len = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      cp = b0 & 0x1F, len = 2, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      cp = b0 & 0x0F, len = 3, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      cp = b0 & 0x07, len = 4, min = 0x10000;
    }
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    ok = ok && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (!ok) {
      valid = false;
      out += u'\uFFFD';
      // Only one byte is consumed on an error, so decoding picks up again at the next byte.
      ++i;
      continue;
    }
    // Example: U+1F600 less 0x10000 is 0xF600. 0xF600 >> 10 = 0x3D gives 0xD83D, and 0xF600 &
    // 0x3FF = 0x200 gives 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;
}

// Compares as text, not as numbers: "10" against "9" gives false because '1' sorts below '9'.
bool IsNewer(std::string_view dbid, const std::u16string& seq) {
  bool valid;
  std::u16string id = Utf16Units(dbid, valid);
  if (!valid) throw std::invalid_argument("DBID is not valid UTF-8");
  // char16_t compares unsigned, and a proper prefix sorts first.
  return id > seq;
}

// A null value reads as a static empty string, so the reference returned never dangles.
const std::string& Text(const KtValue& v) {
  static const std::string kEmpty;
  return v ? *v : kEmpty;
}

// Example: 7 gives "007"; 1234 keeps all four digits.
std::string Digits3(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", n);
  return buf;
}

std::string Int(const KtValue& v) { return std::to_string(KtInt(v)); }

}  // namespace

std::string LgCallLogUrl() {
  return std::string(build::kLgBackofficeUrl) +
         "/premium/backoffice/main.su.html?act=call_log_inbound";
}

// The leading "+" is skipped because from_chars does not accept it. Parsing into 64 bits and then
// range-checking turns "3000000000" into 0 instead of a wrapped value; "12a" also gives 0.
int KtInt(const KtValue& v) {
  if (!v || v->empty()) return 0;
  const char* first = v->data();
  const char* last = first + v->size();
  if (*first == '+') ++first;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || end != last) return 0;
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(n);
}

bool IsNewerDbid(std::string_view dbid, std::string_view seq) {
  bool valid;
  // Invalid bytes in seq are replaced, not refused; only the dbid's validity is checked.
  return IsNewer(dbid, Utf16Units(seq, valid));
}

// Strings go through EscapeJsonString, with null as "". Integers go bare through KtInt, so a null
// integer becomes 0.
std::string CallHistoryItemJson(const KtCallItem& item, std::string_view event_type) {
  std::string out = "{\"eventType\":";
  out += EscapeJsonString(event_type);
  out += ",\"eventDate\":" + EscapeJsonString(Text(item.Date));
  out += ",\"caller\":" + EscapeJsonString(Text(item.Caller));
  out += ",\"callee\":" + EscapeJsonString(Text(item.Callee));
  out += ",\"eventKind\":" + Int(item.Kind);
  out += ",\"eventStatus\":" + Int(item.Status);
  out += ",\"dbid\":" + EscapeJsonString(Text(item.DBID));
  out += ",\"fwdCall\":" + Int(item.FwdCall);
  out += ",\"fwdPhone\":" + EscapeJsonString(Text(item.FwdPhone));
  out += "}";
  return out;
}

// Keeps references to the objects passed in; each of them must outlive this CallHistory.
CallHistory::CallHistory(const GlobalVars& g, const LoginState& login, CidSeqSlot& cid_seq,
                         std::function<KtControl*()> kt, ServerSendStatus& status,
                         UplinkHost& uplink, CallHistoryHost& host)
    : g_(g),
      login_(login),
      cid_seq_(cid_seq),
      kt_(std::move(kt)),
      status_(status),
      uplink_(uplink),
      host_(host) {}

KtCallList CallHistory::FetchList() {
  KtControl* kt = kt_ ? kt_() : nullptr;
  if (!kt) throw std::runtime_error("KT control not created");
  return kt->GetCallList(kListKind, kListStart, kListCount);
}

void CallHistory::btn_GetCallListClick() {
  try {
    // The KT login check comes first. LG U+ needs no login and only opens its web page.
    if (g_.ApiGubun == "KT" && !login_.IsCidLoggedIn) {
      host_.WarningBox("로그인이 필요합니다!", "[CID] 알림");
      return;
    }
    if (g_.ApiGubun == "LG") {
      host_.OpenUrl(LgCallLogUrl());
      return;
    }
    const KtCallList list = FetchList();
    if (!list.is_array) {
      Log("[CID] GetCallList : 조회된 통화 내역이 없습니다.");
      return;
    }
    Log("[CID] 수신/발신 이력 : " + std::to_string(list.items.size()) + "건");
    int n = 0;
    // Numbering follows the reversed order, so 001 is the list's last element.
    for (auto it = list.items.rbegin(); it != list.items.rend(); ++it) {
      ++n;
      // An element that could not be read ends the listing, as any error does.
      if (it->unreadable()) throw std::runtime_error(it->reason());
      // A null element lists as one with every property null.
      const KtCallItem item = *it ? **it : KtCallItem{};
      Log("[CID] " + Digits3(n) + " : " + "[기본] Date(날짜):" + Text(item.Date) +
          " | Caller(발신):" + Text(item.Caller) + " | Callee(수신):" + Text(item.Callee) +
          " | Kind(종류):" + Int(item.Kind) + " | Status(상태):" + Int(item.Status) +
          " | DBID(통화내역 고유 일련번호):" + Text(item.DBID) +
          " | FwdCall(착신전환 번호):" + Int(item.FwdCall) + "(" + Text(item.FwdPhone) + ")");
      Log("  >> [AI] 녹취:" + Int(item.HasRecord) + " | AI녹취:" + Int(item.HasAiRecord) +
          " | AI메모:" + Int(item.HasAiMemo));
      Log("  >> [WhoWho] 업체:" + Text(item.WhowhoPubNm) + " | 업종:" + Text(item.WhowhoBusiNm) +
          " | 스팸:" + Text(item.WhowhoSpamDesc) + " | 차단수:" + Int(item.WhowhoBlockPh));
    }
  } catch (const std::exception& e) {
    Log("[except] GetCallList : " + Trim(e.what()));
  }
}

// The JSON objects of the elements newer than `seq`, from the last element to
// the first, joined by commas; an element that cannot be read is logged and
// passed over. On the development server each object is logged too.
std::string CallHistory::NewerItemsJson(const KtCallList& list, const std::string& seq,
                                        const std::string& P, const std::string& P1,
                                        int* count) {
  const bool dev = g_.IsDevServer();
  const std::string event_type = g_.ApiGubun;
  bool seq_valid;
  const std::u16string seq16 = Utf16Units(seq, seq_valid);
  std::string datas;
  for (auto it = list.items.rbegin(); it != list.items.rend(); ++it) {
    try {
      // One that could not be read is told apart; the others still go.
      if (it->unreadable()) throw std::runtime_error(it->reason());
      // Null elements are skipped here without a log line, unlike in the listing.
      if (!*it) continue;
      const KtCallItem& item = **it;
      // A DBID that is not valid UTF-8 throws from IsNewer and is logged by the catch below, and
      // the walk goes on.
      if (!IsNewer(Text(item.DBID), seq16)) continue;
      const std::string obj = CallHistoryItemJson(item, event_type);
      // count grows only for objects actually appended; the caller reports it and tests it for
      // zero.
      ++*count;
      if (dev) Log(P1 + "[ServerSend] [CID] CallList " + Digits3(*count) + " : " + obj);
      if (!datas.empty()) datas += ',';
      datas += obj;
    } catch (const std::exception& e) {
      Log(P + "[except] for 문 깨진 값 존재: " + Trim(e.what()));
    }
  }
  return datas;
}

bool CallHistory::SendServerGetCallList() {
  const std::string seq = cid_seq_.Get();
  // With no login, no CidSeq, or an upload already running, it returns false, so the worker tries
  // again.
  if (!login_.IsCidLoggedIn || seq.empty() || isProc_Send_CallList) return false;
  // Marks the upload as running through AutoReset for this call's scope, so a call made meanwhile
  // stops at the guard above.
  AutoReset<bool> busy(isProc_Send_CallList, true);

  // A random tag shared by this attempt's log lines so that they can be grouped.
  const std::string tag = std::to_string(uplink_.RandomTag());
  const std::string P = "<" + tag + "> ";
  auto Pn = [&](int n) { return "<" + tag + " : " + std::to_string(n) + "> "; };
  bool success = false;
  try {
    // Only the value this upload started from is emptied: one the page sent
    // meanwhile waits for the next worker run.
    auto ClearSeq = [&] { cid_seq_.ClearIf(seq); };

    if (g_.ApiGubun == "LG") {
      Log(P + "[ServerSend] [CID] LG GetCallHistory 기능 없음");
      // LG U+ counts as done without touching CidSeq.
      return true;
    }

    const KtCallList list = FetchList();
    if (!list.is_array) {
      Log(P + "[ServerSend] [CID] GetCallList : 조회된 통화 내역이 없습니다.");
      // An answer that is not an array gives false and keeps CidSeq, so the next run tries again.
      return false;
    }

    const bool dev = g_.IsDevServer();
    int count = 0;
    const std::string datas = NewerItemsJson(list, seq, P, Pn(1), &count);
    // When nothing is newer, CidSeq is emptied and the run counts as done.
    if (count == 0) {
      ClearSeq();
      Log(Pn(3) + "[ServerSend] [CID] GetCallList 조회 결과 : 0 건");
      return true;
    }

    const std::string body = "{\"datas\":[" + datas + "]}";
    Log(Pn(2) + "[ServerSend] [CID] GetCallList 서버로 " + std::to_string(count) +
        "건 묶음 전송 시도...");
    if (dev) Log(P + "[GetCallList 300 Json] " + "\r\n" + GetJsonPretty(body, 2));

    ServerPost post{uplink_.ServerUrl(), uplink_.UserToken(), "callall.asp", "CallList", body,
                    dev, P};
    switch (PostToServer(post, status_, [this](const std::string& l) { Log(l); })) {
      case PostOutcome::kPosted:
        success = true;
        ClearSeq();
        Log(Pn(3) + "[ServerSend] [CID] GetCallList 전송 완료: 최근 " + std::to_string(count) +
            " 건");
        break;
      case PostOutcome::kNoServer:
        success = true;
        ClearSeq();
        Log(Pn(3) + "[ServerSend] [CID] GetCallList : (테스트 혹은 직접로그인 모드) 무조건 True");
        break;
      // A failed post leaves success false and keeps CidSeq as it is for a retry.
      case PostOutcome::kFailed:
        break;
    }
  } catch (const std::exception& e) {
    // Any exception also ends with false, with CidSeq kept.
    Log(P + "[except] SendServerGetCallList : " + Trim(e.what()));
  }
  return success;
}

}  // namespace zucid
