/*
 * Seeds one std::mt19937 from random_device XOR the clock. The mutex serialises draws across
 * threads.
 */
#include "daemon/core/random_source.h"

#include <ctime>

namespace zucid {

RandomSource::RandomSource()
    : rng_(std::random_device{}() ^ static_cast<unsigned>(std::time(nullptr))) {}

int RandomSource::Int(int lo, int hi) {
  std::lock_guard<std::mutex> lock(mu_);
  return std::uniform_int_distribution<int>(lo, hi)(rng_);
}

}  // namespace zucid
