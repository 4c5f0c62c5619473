// Reading LG U+ event texts and making the call key from UNIQUEID.
#include "daemon/carrier/lg_fields.h"

#include <gtest/gtest.h>

namespace zucid {
namespace {

TEST(ExtractLGValueTest, FindsTheFirstOccurrenceOfTheKeyAnywhere) {
  struct Case {
    const char* src;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"CALLERID:01012345678|EXTEN:201", "CALLERID", "01012345678"},
      {"callerid:01012345678|exten:201", "CALLERID", "01012345678"},  // lower-case key
      {"CALLERID:  0101 |EXTEN:201", "callerid", "0101"},             // blanks around the value
      {"STATUS: Ok Value |X:1", " status ", "Ok Value"},              // value keeps its case
      {"XCALLERID:999|CALLERID:111", "CALLERID", "999"},              // inside a longer key name
      {"EXTEN:201", "CALLERID", ""},                                  // missing key
      {"EXTEN:201|CALLERID:0101", "CALLERID", "0101"},                // no "|" after it
      {"", "CALLERID", ""},
      {"CALLERID:1", "", ""},
      {"LOGINRESULT:1|STATUS:10|CALLERID:02", "STATUS", "10"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractLGValue(c.src, c.key), c.value) << c.src;
}

TEST(LgCallKeyTest, KoreanTimeOfTheUniqueIdOrTheClock) {
  const LocalDateTime now{2026, 12, 9, 14, 5, 6, 789};
  struct Case {
    const char* unique;
    const char* key;
  };
  const Case cases[] = {
      {"1700000000.123", "231115071320123000"},  // 2023-11-14 22:13:20 UTC
      {"1700000000", "231115071320789000"},      // no fraction: the clock's milliseconds
      {"1700000000.123456789", "231115071320123456"},
      {"0", "261209140506789000"},    // 0: from the clock
      {"abc", "261209140506789000"},  // not a number: from the clock
      {"", "261209140506789000"},
      // Beyond what a date can hold, or an instant the sum would overflow: the clock.
      {"9223372036854775807.5", "261209140506789000"},
      {"253402300799", "261209140506789000"},
      {"4102444800.25", "000101090000250000"},   // 2100: past what a 32-bit time_t holds
      {"951782400.5", "000229090000500000"},     // 2000-02-29 00:00 UTC, a leap day
      {"253402268399.5", "991231235959500000"},  // the last second that can be written
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LgCallKey(c.unique, now), c.key) << c.unique;
    EXPECT_EQ(LgCallKey(c.unique, now).size(), 18u);
  }
}

}  // namespace
}  // namespace zucid
