/*
 * Reads and writes single INI values through IniFile, typed as text, integer, boolean or Base64.
 * ReadInteger and ReadBool share one integer grammar. Base64 values are decoded and then repaired
 * into valid UTF-8. Reads fall back to the caller's default when a key is missing or malformed,
 * and writes throw ConfigError when IniFile reports a failure.
 */
#include "daemon/core/config.h"

#include <cstdint>
#include <limits>
#include <string>

#include "daemon/core/base64.h"

namespace zucid {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decoded value that is not UTF-8 (a damaged or hand-edited entry) must still be
// text for the fields and the JSON it ends up in: malformed bytes become U+FFFD.
std::string RepairUtf8(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    uint8_t lead = static_cast<uint8_t>(bytes[i]);
    size_t length = 0;
    uint32_t code = 0;
    uint32_t min = 0;
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07, min = 0x10000;
    }
    size_t n = 1;
    if (length > 0) {
      while (n < length && i + n < bytes.size() &&
             (static_cast<uint8_t>(bytes[i + n]) & 0xC0) == 0x80) {
        code = code << 6 | (static_cast<uint8_t>(bytes[i + n]) & 0x3F);
        ++n;
      }
    }
    // An overlong form such as E0 80 80 fails the min test, and a surrogate fails the range test.
    // A truncated sequence replaces only its lead byte and advances one, so each orphaned
    // continuation byte after it is replaced on its own: E4 B8 at the end yields two U+FFFD.
    bool valid = length > 0 && n == length && code >= min && code <= 0x10FFFF &&
                 !(code >= 0xD800 && code <= 0xDFFF);
    if (valid) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

}  // namespace

bool ParseIniInteger(std::string_view text, int* value) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // A bare sign or a lone "0x" leaves nothing here and is refused. *value is written only on
  // success.
  if (text.empty()) return false;
  // Accumulate in 64 bits; stop as soon as the magnitude cannot fit an int.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int>::max()} + 1;
  int64_t magnitude = 0;
  for (char c : text) {
    // A second sign, as in "+-5", is not a digit and fails here.
    int digit = base == 16 ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * base + digit;
    if (magnitude > kLimit) return false;
  }
  int64_t result = negative ? -magnitude : magnitude;
  if (result > std::numeric_limits<int>::max()) return false;
  *value = static_cast<int>(result);
  return true;
}

std::string Config::ReadString(std::string_view section, std::string_view key,
                               std::string_view def) const {
  if (auto value = file_.Read(section, key)) return *std::move(value);
  return std::string(def);
}

int Config::ReadInteger(std::string_view section, std::string_view key, int def) const {
  int value = 0;
  auto text = file_.Read(section, key);
  return text && ParseIniInteger(*text, &value) ? value : def;
}

int Config::ReadIntegerChecked(std::string_view section, std::string_view key, int def) const {
  // Separates an unreadable file from a missing key, which ReadInteger alone would turn into
  // `def`.
  if (!file_.Readable()) throw ConfigError("cannot read " + file_.path());
  return ReadInteger(section, key, def);
}

bool Config::ReadBool(std::string_view section, std::string_view key, bool def) const {
  int value = 0;
  auto text = file_.Read(section, key);
  // "abc" gives def rather than false; "0x0" gives false.
  return text && ParseIniInteger(*text, &value) ? value != 0 : def;
}

std::string Config::ReadBase64(std::string_view section, std::string_view key) const {
  auto text = file_.Read(section, key);
  return text ? RepairUtf8(Base64Decode(*text)) : std::string();
}

void Config::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  if (!file_.Write(section, key, value)) {
    throw ConfigError("Unable to write to " + file_.path() + " (" + std::string(section) + "/" +
                      std::string(key) + ")");
  }
}

void Config::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

void Config::WriteBool(std::string_view section, std::string_view key, bool value) {
  // Written as 1 or 0, which ReadBool reads back through the same integer rule.
  WriteString(section, key, value ? "1" : "0");
}

void Config::WriteBase64(std::string_view section, std::string_view key, std::string_view text) {
  // One line, whatever its length: the file holds one value per line.
  WriteString(section, key, Base64Encode(text));
}

}  // namespace zucid
