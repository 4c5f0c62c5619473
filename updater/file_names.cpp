/*
 * Pure string helpers for update entries: dropping the ".uTmp" marker, spotting executables,
 * comparing and splitting file names, trimming text and parsing a bounded decimal integer; none of
 * them keeps state.
 */
#include "updater/file_names.h"

namespace zucid {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Each match is skipped and the text between matches is kept, so "A.uTmp.uTmp.dll" gives "A.dll";
// a name without the marker comes back unchanged.
std::string InstalledName(std::string_view entry_name) {
  constexpr std::string_view kSuffix = ".uTmp";
  std::string out;
  size_t from = 0;
  for (;;) {
    size_t at = entry_name.find(kSuffix, from);
    if (at == std::string_view::npos) break;
    out.append(entry_name.substr(from, at - from));
    from = at + kSuffix.size();
  }
  out.append(entry_name.substr(from));
  return out;
}

bool IsExecutableEntry(std::string_view installed_name) {
  std::string upper(installed_name);
  for (char& c : upper) c = Upper(c);
  return upper.find(".EXE") != std::string::npos;
}

bool SameFileName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

std::string FileNameOf(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string TrimBlanks(std::string_view text) {
  // Every byte up to 32 (control characters and space) counts as blank; bytes from 128 up, as in
  // UTF-8 text, are kept.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

long long IntOrDefault(std::string_view text, long long fallback) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // At most 10 characters after the sign are taken, so the value cannot overflow; the range check
  // below keeps only 32-bit values, so "-2147483648" passes and "2147483648" gives fallback.
  if (i == text.size() || text.size() - i > 10) return fallback;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return fallback;
    value = value * 10 + (text[i] - '0');
  }
  value = negative ? -value : value;
  return value >= -2147483648LL && value <= 2147483647LL ? value : fallback;
}

}  // namespace zucid
