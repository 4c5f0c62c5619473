#include "platform/main_loop.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace zucid {

bool MainLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // `done` may watch state that other threads change without posting anything,
  // so the wait is cut into short slices.
  constexpr std::chrono::milliseconds kPollSlice{10};
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    ProcessPending();
    if (done()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    WaitForWork(std::min(left, kPollSlice));
  }
}

namespace internal {

bool TaskQueue::Push(Entry entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(entry));
  WakeLocked();
  return true;
}

bool TaskQueue::Post(Task task) {
  // A refused task is destroyed here, outside the lock: its captures may post.
  return Push(Entry{std::move(task), std::nullopt});
}

bool TaskQueue::SendAndWait(Task task) {
  Entry entry{std::move(task), std::promise<void>()};
  std::future<void> result = entry.done->get_future();
  if (!Push(std::move(entry))) return false;
  try {
    result.get();
  } catch (const std::future_error& e) {
    if (e.code() == std::future_errc::broken_promise) return false;
    throw;
  }
  return true;
}

bool TaskQueue::RunOne() {
  Entry entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tasks_.empty()) return false;
    entry = std::move(tasks_.front());
    tasks_.pop_front();
  }
  if (!entry.done) {
    RunGuarded(entry.task);
    return true;
  }
  try {
    if (entry.task) entry.task();
    entry.done->set_value();
  } catch (...) {
    entry.done->set_exception(std::current_exception());
  }
  return true;
}

std::size_t TaskQueue::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

void TaskQueue::Close() {
  std::deque<Entry> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  // Destroyed here, outside the lock; broken promises release the senders.
}

bool TaskQueue::IsClosed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

void TaskQueue::RunGuarded(const Task& task) noexcept {
  if (!task) return;
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[except] MainLoop task : %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[except] MainLoop task : unknown exception\n");
  }
}

}  // namespace internal
}  // namespace zucid
