// The call record and the pending-call queue between the carrier events and
// the server send worker. With a journal (CallJournal) every record is on disk
// before Add returns and stays there until the web server has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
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

// A record with the number the journal knows it by.
struct QueuedCall {
  std::uint64_t seq = 0;
  TCIDData call;
};

// Where the queue keeps its records across runs. Called under the queue's lock.
class QueueJournal {
 public:
  virtual ~QueueJournal() = default;
  // Puts `call` on the disk; the number it is known by from now on.
  virtual std::uint64_t Added(const TCIDData& call) = 0;
  // The calls `seqs` need not be sent again (delivered, or dropped).
  virtual void Done(const std::vector<std::uint64_t>& seqs) = 0;
  // Writes the journal anew with `live` alone, oldest first.
  virtual void Compact(const std::vector<QueuedCall>& live) = 0;
  virtual std::size_t DoneSinceCompaction() const = 0;
};

// CallQueue with its CallQueueLock. Every operation holds the lock from start to end.
class CallQueue {
 public:
  // Adding while more than kMaxQueued are held drops the oldest first.
  static constexpr std::size_t kMaxQueued = 50000;
  // The journal is written anew once this many calls, or as many as are
  // waiting if more, have been marked done since the last time.
  static constexpr std::size_t kCompactAfterDone = 1000;

  explicit CallQueue(std::unique_ptr<QueueJournal> journal = nullptr);

  // Calls an earlier run left in the journal, ahead of anything queued.
  void Restore(std::vector<QueuedCall> calls);
  // Adds at the tail; true when the oldest record had to be dropped for it.
  bool Add(TCIDData record);
  // Removes up to `max` records from the head, oldest first; they are in
  // flight until Delivered or PutBack.
  std::vector<TCIDData> TakeBatch(std::size_t max);
  // Adds a batch that could not be sent back at the tail, in its own order.
  void PutBack(std::vector<TCIDData> batch);
  // The batch in flight reached the server (or was dropped on purpose).
  void Delivered();
  std::size_t Size() const;

  // CallQueueLock, for the rare caller that must do more under it (the
  // reachability probe of AddCallToQueue). Lock order: this, then ServerSendLock.
  std::mutex& lock() const { return mu_; }

 private:
  std::uint64_t Number(const TCIDData& call);
  void CompactIfDue();

  mutable std::mutex mu_;
  std::unique_ptr<QueueJournal> journal_;
  std::deque<QueuedCall> records_;
  std::vector<QueuedCall> in_flight_;
  std::uint64_t next_seq_ = 1;  // without a journal
};

}  // namespace zucid
