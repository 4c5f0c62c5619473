/*
 * Parses "a.b.c.d" text into the four FileVersion fields in order, through pointers to each field.
 */
#include "platform/file_version.h"

#include <cstdint>

namespace zucid {

bool ParseFileVersion(const std::string& text, FileVersion* version) {
  uint16_t* fields[] = {&version->major, &version->minor, &version->build, &version->revision};
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    uint32_t value = 0;
    size_t digits = 0;
    // At most six digits are read, so value stays within uint32; "1.2.3.70000" then fails the
    // 0xffff check. Fields parsed before a failure stay written.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 6) {
      value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
      ++pos, ++digits;
    }
    if (digits == 0 || value > 0xffff) return false;
    *fields[i] = static_cast<uint16_t>(value);
  }
  return pos == text.size();
}

}  // namespace zucid
