#include "daemon/core/call_queue.h"

#include <iterator>

namespace zucid {

bool CallQueue::Add(TCIDData record) {
  std::lock_guard<std::mutex> lock(mu_);
  bool dropped = false;
  if (records_.size() > kMaxQueued) {
    records_.pop_front();
    dropped = true;
  }
  records_.push_back(std::move(record));
  return dropped;
}

std::vector<TCIDData> CallQueue::TakeBatch(std::size_t max) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::size_t n = std::min(max, records_.size());
  std::vector<TCIDData> batch(std::make_move_iterator(records_.begin()),
                              std::make_move_iterator(records_.begin() + n));
  records_.erase(records_.begin(), records_.begin() + n);
  return batch;
}

void CallQueue::PutBack(std::vector<TCIDData> batch) {
  std::lock_guard<std::mutex> lock(mu_);
  for (TCIDData& r : batch) records_.push_back(std::move(r));
}

std::size_t CallQueue::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_.size();
}

}  // namespace zucid
