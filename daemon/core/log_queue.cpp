/*
 * A bounded FIFO under one mutex. Push waits on not_full_ and Pop on not_empty_, and each notifies
 * the other side after changing the deque. ShutDown wakes both.
 */
#include "daemon/core/log_queue.h"

#include <utility>

namespace zucid {

LogQueue::LogQueue(std::size_t capacity, std::chrono::milliseconds push_timeout,
                   std::chrono::milliseconds pop_timeout)
    : capacity_(capacity), push_timeout_(push_timeout), pop_timeout_(pop_timeout) {}

bool LogQueue::Push(std::string line) {
  std::unique_lock lock(mu_);
  if (!not_full_.wait_for(lock, push_timeout_,
                          [this] { return shut_down_ || lines_.size() < capacity_; })) {
    return false;
  }
  // The wait can also end because of shutdown, so this is checked again even when there is room.
  if (shut_down_) return false;
  lines_.push_back(std::move(line));
  // Unlocking first means the woken thread does not block at once on mu_.
  lock.unlock();
  not_empty_.notify_one();
  return true;
}

LogQueue::PopResult LogQueue::Pop(std::string* line) {
  std::unique_lock lock(mu_);
  not_empty_.wait_for(lock, pop_timeout_, [this] { return shut_down_ || !lines_.empty(); });
  // Lines are still handed out after ShutDown, so the consumer drains the queue before it sees
  // kShutDown.
  if (!lines_.empty()) {
    *line = std::move(lines_.front());
    lines_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return PopResult::kLine;
  }
  // Empty and not shut down can only mean pop_timeout_ ran out.
  return shut_down_ ? PopResult::kShutDown : PopResult::kTimeout;
}

bool LogQueue::TryPop(std::string* line) {
  std::unique_lock lock(mu_);
  if (lines_.empty()) return false;
  *line = std::move(lines_.front());
  lines_.pop_front();
  lock.unlock();
  not_full_.notify_one();
  return true;
}

void LogQueue::ShutDown() {
  {
    std::lock_guard lock(mu_);
    shut_down_ = true;
  }
  not_empty_.notify_all();
  not_full_.notify_all();
}

std::size_t LogQueue::Size() const {
  std::lock_guard lock(mu_);
  return lines_.size();
}

}  // namespace zucid
