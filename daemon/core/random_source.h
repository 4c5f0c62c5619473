// Uniform random integers for request tags and test numbers. Drawn from the
// main thread and from connection threads alike, hence the lock.
#pragma once

#include <mutex>
#include <random>

namespace zucid {

class RandomSource {
 public:
  RandomSource();
  // Uniform in [lo, hi]; any thread.
  int Int(int lo, int hi);
  // The tag of one piece of work's log lines: 1000 to 9998.
  int Tag() { return Int(1000, 9998); }

 private:
  std::mutex mu_;
  std::mt19937 rng_;
};

}  // namespace zucid
