// The call record and the pending-call queue between the carrier events and
// the server send worker. Memory only: what is queued when the daemon ends is lost.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace zucid {

struct TCIDData {
  std::string RecTime;     // when the daemon received the event, "yyyy-mm-dd hh:nn:ss"
  std::string EventCID;    // caller
  std::string sCallee;     // called number (the shop's line)
  std::string sResult;     // carrier status code: "201" ringing, "200" received
  std::string sDBID;       // carrier's id of the call
  std::string sEventData;  // raw event data, for the log only
  bool operator==(const TCIDData&) const = default;
};

// CallQueue with its CallQueueLock. Every operation holds the lock from start to end.
class CallQueue {
 public:
  // Adding while more than kMaxQueued are held drops the oldest first.
  static constexpr std::size_t kMaxQueued = 50000;

  // Adds at the tail; true when the oldest record had to be dropped for it.
  bool Add(TCIDData record);
  // Removes up to `max` records from the head, oldest first.
  std::vector<TCIDData> TakeBatch(std::size_t max);
  // Adds a batch that could not be sent back at the tail, in its own order.
  void PutBack(std::vector<TCIDData> batch);
  std::size_t Size() const;

  // CallQueueLock, for the rare caller that must do more under it (the
  // reachability probe of AddCallToQueue). Lock order: this, then ServerSendLock.
  std::mutex& lock() const { return mu_; }

 private:
  mutable std::mutex mu_;
  std::deque<TCIDData> records_;
};

}  // namespace zucid
