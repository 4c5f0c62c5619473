/*
 * Holds pending call records in a bounded deque under one mutex. Each record carries a sequence
 * number, taken from the journal when there is one and from a local counter otherwise. Add numbers
 * a record before it joins the tail. TakeBatch moves records from the head into an in-flight list,
 * which Delivered then marks done in the journal or PutBack returns to the tail. Journal
 * compaction is checked only after Delivered.
 */
#include "daemon/core/call_queue.h"

#include <algorithm>

namespace zucid {

CallQueue::CallQueue(std::unique_ptr<QueueJournal> journal) : journal_(std::move(journal)) {}

std::uint64_t CallQueue::Number(const TCIDData& call) {
  return journal_ ? journal_->Added(call) : next_seq_++;
}

void CallQueue::Restore(std::vector<QueuedCall> calls) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = calls.rbegin(); it != calls.rend(); ++it) records_.push_front(std::move(*it));
  // Trims from the head to the same cap Add keeps, kMaxQueued + 1, and reports each dropped call
  // to the journal as done.
  while (records_.size() > kMaxQueued + 1) {
    if (journal_) journal_->Done({records_.front().seq});
    records_.pop_front();
  }
}

bool CallQueue::Add(TCIDData record) {
  std::lock_guard<std::mutex> lock(mu_);
  bool dropped = false;
  // Numbered before the drop, so the new record goes to the journal even when the queue is full.
  const std::uint64_t seq = Number(record);
  if (records_.size() > kMaxQueued) {
    if (journal_) journal_->Done({records_.front().seq});
    records_.pop_front();
    dropped = true;
  }
  records_.push_back({seq, std::move(record)});
  return dropped;
}

std::vector<TCIDData> CallQueue::TakeBatch(std::size_t max) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::size_t n = std::min(max, records_.size());
  std::vector<TCIDData> batch;
  batch.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    batch.push_back(records_.front().call);
    in_flight_.push_back(std::move(records_.front()));
    records_.pop_front();
  }
  return batch;
}

void CallQueue::PutBack(std::vector<TCIDData> batch) {
  std::lock_guard<std::mutex> lock(mu_);
  // The records taken keep their numbers; any others are new to the journal.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // Matched by position: the i-th returned record takes the number of the i-th record taken.
    const std::uint64_t seq = i < in_flight_.size() ? in_flight_[i].seq : Number(batch[i]);
    records_.push_back({seq, std::move(batch[i])});
  }
  in_flight_.clear();
}

void CallQueue::Delivered() {
  std::lock_guard<std::mutex> lock(mu_);
  if (journal_ && !in_flight_.empty()) {
    std::vector<std::uint64_t> seqs;
    seqs.reserve(in_flight_.size());
    for (const QueuedCall& c : in_flight_) seqs.push_back(c.seq);
    journal_->Done(seqs);
  }
  in_flight_.clear();
  CompactIfDue();
}

void CallQueue::CompactIfDue() {
  // The threshold grows with the backlog: with 3000 records waiting, compaction waits for 3000
  // done calls rather than 1000.
  if (!journal_ || journal_->DoneSinceCompaction() < std::max(kCompactAfterDone, records_.size())) {
    return;
  }
  std::vector<QueuedCall> live(records_.begin(), records_.end());
  live.insert(live.end(), in_flight_.begin(), in_flight_.end());
  // PutBack puts old numbers at the tail, so queue order is not number order; the sort gives the
  // journal its oldest-first list.
  std::sort(live.begin(), live.end(),
            [](const QueuedCall& a, const QueuedCall& b) { return a.seq < b.seq; });
  journal_->Compact(live);
}

std::size_t CallQueue::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_.size();
}

}  // namespace zucid
