// Sets a variable for the length of a scope and puts the old value back on
// every way out: re-entry guards and "busy" flags.
#pragma once

#include <atomic>
#include <utility>

namespace zucid {

template <class T>
class AutoReset {
 public:
  AutoReset(T& var, T value) : var_(var), old_(std::move(var)) { var_ = std::move(value); }
  ~AutoReset() { var_ = std::move(old_); }
  AutoReset(const AutoReset&) = delete;
  AutoReset& operator=(const AutoReset&) = delete;

 private:
  T& var_;
  T old_;
};

// A flag other threads poll.
template <class T>
class AutoReset<std::atomic<T>> {
 public:
  AutoReset(std::atomic<T>& var, T value) : var_(var), old_(var.exchange(value)) {}
  ~AutoReset() { var_ = old_; }
  AutoReset(const AutoReset&) = delete;
  AutoReset& operator=(const AutoReset&) = delete;

 private:
  std::atomic<T>& var_;
  T old_;
};

}  // namespace zucid
