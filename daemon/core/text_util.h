// Small text helpers for ASCII-keyed values; UTF-8 passes through untouched.
#pragma once

#include <string>
#include <string_view>

namespace zucid {

// Removes every character up to and including the blank (code 32) from both
// ends, control characters of every kind among them; UTF-8 bytes stay.
inline std::string Trim(std::string_view s) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  std::size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

inline std::string ToUpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// `s` holds `needle`, ASCII letters compared without regard to case.
inline bool ContainsNoCase(std::string_view s, std::string_view needle) {
  return ToUpperAscii(std::string(s)).find(ToUpperAscii(std::string(needle))) != std::string::npos;
}

}  // namespace zucid
