// Local calendar time as the log and the call records show it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace zucid {

struct LocalDateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  int millisecond = 0;
};

LocalDateTime ToLocal(std::chrono::system_clock::time_point t);
LocalDateTime LocalNow();

// "yyyy-mm-dd hh:nn:ss", 24-hour clock.
std::string FormatDateTime(const LocalDateTime& t);
// "YYYYMMDD".
std::string FormatDay(const LocalDateTime& t);

// Source of "now", replaceable in tests.
using NowFn = std::function<LocalDateTime()>;

}  // namespace zucid
