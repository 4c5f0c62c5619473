// The Base64 alphabet's values, shared by the lenient reader of Config.ini
// and the strict reader of package signatures.
#pragma once

namespace zucid {

// The value of one Base64 character; -1 for characters outside the alphabet.
constexpr int Base64SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace zucid
