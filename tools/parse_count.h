// Reading a count from a stand-in program's command line or control request.
#pragma once

#include <string>

namespace zucid::tools {

// Digits only; false when empty, not a number or above `max`.
inline bool ParseCount(const std::string& text, long long max, long long& out) {
  if (text.empty() || text.size() > 12) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

}  // namespace zucid::tools
