/*
 * Turns a system-clock instant into local calendar fields with the platform's reentrant localtime
 * call, and prints those fields as fixed-width date text.
 */
#include "platform/local_time.h"

#include <cstdio>
#include <ctime>

namespace zucid {

LocalDateTime ToLocal(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &tt);
#else
  localtime_r(&tt, &tm);
#endif
  // Before the epoch the remainder is negative, say -250 ms; adding 1000 and taking the remainder
  // again gives 750, so the field stays in 0..999.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()) % 1000;
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  return {tm.tm_year + 1900,
          tm.tm_mon + 1,
          tm.tm_mday,
          tm.tm_hour,
          tm.tm_min,
          tm.tm_sec,
          static_cast<int>((ms.count() + 1000) % 1000)};
}

LocalDateTime LocalNow() { return ToLocal(std::chrono::system_clock::now()); }

std::string FormatDateTime(const LocalDateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

std::string FormatDay(const LocalDateTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.year, t.month, t.day);
  return buf;
}

}  // namespace zucid
