// An LG U+ event text: the fields a ring and a login answer are read by, and
// the call key made from UNIQUEID. A second NUL-separated part is looked up as
// a key name of its own.
#include <cctype>
#include <cstdint>
#include <string>

#include "daemon/carrier/lg_fields.h"
#include "fuzz/fuzz_support.h"

using namespace zucid;
using namespace zucid::fuzz;

namespace {

void CheckKey(const std::string& key) {
  Check(key.size() == 18, "call key is not 18 characters", key);
  // The date part is always digits; the fraction is whatever followed the dot.
  for (std::size_t i = 0; i < 12; ++i) {
    Check(std::isdigit(static_cast<unsigned char>(key[i])) != 0, "call key date not digits", key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = SplitAtNul(AsText(data, size), 2);
  const std::string_view event = parts[0];
  const LocalDateTime now{2026, 12, 9, 14, 5, 6, 789};

  for (const char* key : {"CALLERID", "EXTEN", "UNIQUEID", "STATUS", "LOGINRESULT"}) {
    const std::string value = ExtractLGValue(event, key);
    Check(value.find('|') == std::string::npos, "value runs past a '|'", value);
    Check(value.size() <= event.size(), "value longer than the event", value);
  }
  CheckKey(LgCallKey(ExtractLGValue(event, "UNIQUEID"), now));
  CheckKey(LgCallKey(event, now));
  // Clocks at their extremes still give a key of the same length.
  CheckKey(LgCallKey(event, LocalDateTime{9999, 12, 31, 23, 59, 59, 999}));
  CheckKey(LgCallKey(event, LocalDateTime{}));

  if (parts.size() == 2) {
    const std::string value = ExtractLGValue(event, parts[1]);
    Check(value.find('|') == std::string::npos, "value runs past a '|'", value);
  }
  return 0;
}
