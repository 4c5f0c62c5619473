#include "daemon/carrier/lg_fields.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "daemon/core/text_util.h"

namespace zucid {

std::string ExtractLGValue(std::string_view src, std::string_view key) {
  try {
    if (src.empty() || key.empty()) return {};
    const std::string upper = ToUpperAscii(std::string(src));
    const std::string pattern = ToUpperAscii(Trim(key)) + ":";
    const std::size_t at = upper.find(pattern);
    if (at == std::string::npos) return {};
    const std::size_t start = at + pattern.size();
    std::size_t stop = src.find('|', start);
    if (stop == std::string_view::npos) stop = src.size();
    return Trim(src.substr(start, stop - start));
  } catch (...) {
    return {};
  }
}

namespace {

std::string TwoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v % 100);
  return buf;
}

std::string Stamp(int year, int month, int day, int hour, int minute, int second) {
  return TwoDigits(year) + TwoDigits(month) + TwoDigits(day) + TwoDigits(hour) + TwoDigits(minute) +
         TwoDigits(second);
}

// False when the system cannot convert `t`.
bool UtcToTm(std::time_t t, std::tm* tm) {
#ifdef _WIN32
  return gmtime_s(tm, &t) == 0;
#else
  return gmtime_r(&t, tm) != nullptr;
#endif
}

}  // namespace

std::string LgCallKey(std::string_view unique_id, const LocalDateTime& now) {
  char ms[8];
  std::snprintf(ms, sizeof ms, "%03d", now.millisecond);
  std::string key;
  if (!unique_id.empty()) {
    const std::size_t dot = unique_id.find('.');
    const std::string_view seconds = unique_id.substr(0, dot);
    const std::string fraction =
        dot == std::string_view::npos ? std::string(ms) : std::string(unique_id.substr(dot + 1));
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), n);
    if (ec != std::errc() || end != seconds.data() + seconds.size()) n = 0;
    // Korean time is UTC + 9 hours, all year. Windows converts no instant
    // after the year 3000, and the sum could overflow: the clock gives the key.
    constexpr std::int64_t kKoreaOffset = 9 * 3600;
    constexpr std::int64_t kLastSecond = 32535215999;  // 3000-12-31 23:59:59
    std::tm tm{};
    if (n > 0 && n <= kLastSecond - kKoreaOffset &&
        UtcToTm(static_cast<std::time_t>(n + kKoreaOffset), &tm)) {
      key = (Stamp(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec) +
             fraction + "000000")
                .substr(0, 18);
    }
  }
  if (key.empty()) {
    key = (Stamp(now.year, now.month, now.day, now.hour, now.minute, now.second) + ms + "000000")
              .substr(0, 18);
  }
  return key;
}

}  // namespace zucid
