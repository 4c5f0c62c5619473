// Reaches the uplink's private state, for tests that must put it into a
// given state (a worker that looks busy, a held-back server).
#pragma once

#include <cstdint>
#include <mutex>

#include "daemon/uplink/call_history.h"
#include "daemon/uplink/server_post.h"
#include "daemon/uplink/server_send.h"

namespace zucid {

struct UplinkTestPeer {
  static void SetState(ServerSendStatus& s, int state) {
    std::lock_guard<std::mutex> lock(s.ServerSendLock);
    s.ServerSendState = state;
  }
  static void SetStopRequested(ServerSendStatus& s, bool requested) {
    std::lock_guard<std::mutex> lock(s.ServerSendLock);
    s.ServerSendStopRequested = requested;
  }
  static void SetErrCnt(ServerSendStatus& s, std::int64_t n) {
    std::lock_guard<std::mutex> lock(s.ServerSendLock);
    s.ErrCnt_ = n;
  }
  static bool& SendingQueue(ServerSendWorker& w) { return w.isProc_Send_Queue; }
  static bool& SendingCallList(CallHistory& h) { return h.isProc_Send_CallList; }
  // The upload's items newer than `seq`, without asking any server.
  static std::string NewerItemsJson(CallHistory& h, const KtCallList& list, const std::string& seq,
                                    int* count) {
    return h.NewerItemsJson(list, seq, "<P> ", "<P1> ", count);
  }
};

}  // namespace zucid
