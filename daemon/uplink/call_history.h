// The KT control's recent call history: listed in the activity log on the
// button, or uploaded to the web server's callall.asp once per worker run, so
// that calls that came in while nothing was listening still reach the shop's
// page. Everything here runs on the main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "daemon/carrier/kt_control.h"
#include "daemon/carrier/login_state.h"
#include "daemon/core/cid_seq.h"
#include "daemon/core/global_vars.h"
#include "daemon/uplink/server_post.h"
#include "daemon/uplink/server_send.h"

namespace zucid {

// What the history needs from the window besides UplinkHost.
class CallHistoryHost {
 public:
  virtual ~CallHistoryHost() = default;
  // A top-most warning box; waits for OK.
  virtual void WarningBox(const std::string& text, const std::string& caption) = 0;
  // Opens `url` in the default web browser.
  virtual void OpenUrl(const std::string& url) = 0;
};

class CallHistory {
 public:
  // Tests reach the private state through this peer.
  friend struct UplinkTestPeer;
  // GetCallList's arguments: kind 1, the latest 300 from the start.
  static constexpr int kListKind = 1;
  static constexpr int kListStart = 0;
  static constexpr int kListCount = 300;

  // `kt` gives the KT control or null; `status` keeps the count of the
  // server's error answers, shared with the send worker.
  CallHistory(const GlobalVars& g, const LoginState& login, CidSeqSlot& cid_seq,
              std::function<KtControl*()> kt, ServerSendStatus& status, UplinkHost& uplink,
              CallHistoryHost& host);

  // One upload attempt. True when done for this worker run: uploaded, nothing
  // newer than CidSeq, LG U+, or dropped without server address or token.
  bool SendServerGetCallList();
  // btn_GetCallList: lists the history in the activity log.
  void btn_GetCallListClick();
  // An upload is running (isProc_Send_CallList).
  bool Busy() const { return isProc_Send_CallList; }

 private:
  KtCallList FetchList();
  std::string NewerItemsJson(const KtCallList& list, const std::string& seq, const std::string& P,
                             const std::string& P1, int* count);
  void Log(const std::string& line) { uplink_.AddMemo(line); }

  const GlobalVars& g_;
  const LoginState& login_;
  CidSeqSlot& cid_seq_;
  std::function<KtControl*()> kt_;
  ServerSendStatus& status_;
  UplinkHost& uplink_;
  CallHistoryHost& host_;
  bool isProc_Send_CallList = false;
};

// The LG U+ back-office page of inbound calls; LG U+ offers no history call.
std::string LgCallLogUrl();

// One uploaded item's compact JSON object: eventType, eventDate, caller,
// callee, eventKind, eventStatus, dbid, fwdCall, fwdPhone, in that order.
std::string CallHistoryItemJson(const KtCallItem& item, std::string_view event_type);
// A property read as an integer: its decimal value, 0 when null or not an
// integer that fits in 32 bits.
int KtInt(const KtValue& v);
// True when `dbid` comes after `seq` in UTF-16 code unit order, a proper prefix
// being smaller. Throws std::invalid_argument when `dbid` is not valid UTF-8;
// invalid bytes in `seq` count as U+FFFD.
bool IsNewerDbid(std::string_view dbid, std::string_view seq);

}  // namespace zucid
