// Bounded, thread-safe FIFO of log lines between AddMemo and the log writer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace zucid {

class LogQueue {
 public:
  enum class PopResult { kLine, kTimeout, kShutDown };

  LogQueue(std::size_t capacity, std::chrono::milliseconds push_timeout,
           std::chrono::milliseconds pop_timeout);

  // Waits at most push_timeout for room; false when the line was not queued
  // (still full, or shut down).
  bool Push(std::string line);
  // Waits at most pop_timeout for a line. After ShutDown it still hands out what
  // it holds and then reports kShutDown.
  PopResult Pop(std::string* line);
  // Takes a line only if one is queued now; never waits.
  bool TryPop(std::string* line);
  // Accepts nothing from now on and wakes every waiter.
  void ShutDown();
  std::size_t Size() const;

 private:
  const std::size_t capacity_;
  const std::chrono::milliseconds push_timeout_;
  const std::chrono::milliseconds pop_timeout_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<std::string> lines_;
  bool shut_down_ = false;
};

}  // namespace zucid
