// Reading LG U+ event texts: "|"-separated fields of a key, a colon and a value.
#pragma once

#include <string>
#include <string_view>

#include "platform/local_time.h"

namespace zucid {

// The value of the first occurrence of `key` + ":" in `src` (keys matched
// without regard to ASCII case, anywhere, also inside a longer key name), up to
// the next "|" or the end, trimmed; empty when missing.
std::string ExtractLGValue(std::string_view src, std::string_view key);

// The 18-character call key from UNIQUEID ("seconds.fraction", seconds since
// 1970 UTC): the instant in Korean time as yymmddhhnnss, then the fraction (the
// clock's milliseconds when there is none), then zeros. Without a usable
// UNIQUEID the key comes from `now`: yymmddhhnnsszzz and zeros.
std::string LgCallKey(std::string_view unique_id, const LocalDateTime& now);

}  // namespace zucid
