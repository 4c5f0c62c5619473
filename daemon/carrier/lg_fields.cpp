/*
 * Parses LG U+ event text and builds the 18-character call key. ExtractLGValue finds a key without
 * regard to case and returns its trimmed value. LgCallKey turns the seconds in UNIQUEID into
 * Korean civil time through CivilFromSeconds. Stamp formats that time as six two-digit fields, and
 * LgCallKey then appends a fraction and pads the result. The calendar arithmetic runs on 64-bit
 * integers, so it does not depend on the platform's time_t.
 */
#include "daemon/carrier/lg_fields.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "daemon/core/text_util.h"

namespace zucid {

std::string ExtractLGValue(std::string_view src, std::string_view key) {
  try {
    // An empty source or key gives an empty value straight away, so an empty key can never match
    // the first colon in the text.
    if (src.empty() || key.empty()) return {};
    const std::string upper = ToUpperAscii(std::string(src));
    const std::string pattern = ToUpperAscii(Trim(key)) + ":";
    // The search runs on an upper-cased copy, but the value is cut from src, so this relies on
    // ToUpperAscii keeping each byte at its position. Example: with src "X:1|callerid: 0101
    // |EXTEN:2" and key "CallerId", the pattern "CALLERID:" is found and the result is "0101".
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

// v % 100 keeps the last two digits and %02d pads single digits, so 1234 gives "34" and 7 gives
// "07".
std::string TwoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v % 100);
  return buf;
}

std::string Stamp(int year, int month, int day, int hour, int minute, int second) {
  return TwoDigits(year) + TwoDigits(month) + TwoDigits(day) + TwoDigits(hour) + TwoDigits(minute) +
         TwoDigits(second);
}

// The UTC date and time of `seconds` since 1970, by the civil calendar; the
// system's conversion is not used, as a 32-bit time_t ends in 2038.
struct Civil {
  std::int64_t year;
  int month, day, hour, minute, second;
};

// Splits the input into whole days and seconds of the day, flooring for negatives (-1 becomes day
// -1, second 86399). It then counts years from March, so February's leap day comes last; 146097 is
// the day count of a 400-year Gregorian cycle. Trace for 0: days 719468, era 4, doe 135080, yoe
// 369, doy 306, mp 10, giving day 1, month 1 and year 1970.
Civil CivilFromSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // In the March-based count, mp 10 and 11 are January and February, which belong to the next
  // calendar year; that is why one is added.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day, static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60),
          static_cast<int>(rest % 60)};
}

}  // namespace

// The fraction is the text after the first dot, used as given; without a dot it is the clock's
// three-digit milliseconds. Stamp gives 12 characters, so fraction "123456" fills the key exactly,
// fraction "5" is followed by five zeros, and longer fractions are cut at 18 characters.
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
    // A seconds part that is not wholly a decimal integer leaves n at 0 and sends the key to the
    // clock path. This covers text such as "12a", an empty part before the dot, and a value out of
    // range.
    if (ec != std::errc() || end != seconds.data() + seconds.size()) n = 0;
    // Korean time is UTC + 9 hours, all year. An instant past the year 9999
    // is no date a key can hold (and the sum could overflow): the clock gives it.
    constexpr std::int64_t kKoreaOffset = 9 * 3600;
    constexpr std::int64_t kLastSecond = 253402300799;  // 9999-12-31 23:59:59
    if (n > 0 && n <= kLastSecond - kKoreaOffset) {
      const Civil c = CivilFromSeconds(n + kKoreaOffset);
      key = (Stamp(static_cast<int>(c.year), c.month, c.day, c.hour, c.minute, c.second) +
             fraction + "000000")
                .substr(0, 18);
    }
  }
  // Reached with an empty unique_id, a seconds part that cannot be parsed or is not positive, or
  // one past the limit. The local clock then gives yymmddhhnnss, the milliseconds, and zeros up to
  // 18 characters.
  if (key.empty()) {
    key = (Stamp(now.year, now.month, now.day, now.hour, now.minute, now.second) + ms + "000000")
              .substr(0, 18);
  }
  return key;
}

}  // namespace zucid
