/*
 * Decodes the page's parameter text in two ways. DecodeParams splits at '&' and '=' and decodes
 * each part leniently, so a malformed escape survives as literal text and nothing is refused;
 * ParamValue then looks names up without regard to case. ParsePrintPost splits the same way but
 * takes the receipt text from the first "s=" onward. It then runs every value through
 * DecodeStrict, which refuses bad escapes and bytes that are not UTF-8, so one bad value rejects
 * the whole print.
 */
#include "daemon/webbridge/web_params.h"

#include "daemon/core/text_util.h"

namespace zucid {
namespace {

// The value of one hex digit in either case, or -1, which callers use to reject the escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when s[i+1] and s[i+2] both exist and are hex digits; for "%4" at the end of the text, i+2
// equals the size and the pair is refused.
bool IsHexPair(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0;
}

std::string DecodeLenient(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && IsHexPair(s, i)) {
      // "%41" gives 4*16+1 = 65, one byte; bytes above 0x7F are kept raw and form UTF-8 only
      // together with their neighbours.
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Checks each lead byte's run length and the continuation bits, and rejects overlong forms (below
// min), values above 0x10FFFF and surrogates.
bool IsUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int more;
    unsigned min;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    // A lead byte needing more continuation bytes than remain fails the check; with more = 1, byte
    // i+1 must still lie inside the text.
    if (i + more >= s.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += more + 1;
  }
  return true;
}

}  // namespace

WebParams DecodeParams(std::string_view text) {
  WebParams out;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view item = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // "a=1&&b=2" yields two pairs; an item without '=' becomes a name with an empty value.
    if (item.empty()) continue;
    const auto eq = item.find('=');
    out.emplace_back(DecodeLenient(item.substr(0, eq)),
                     eq == std::string_view::npos ? "" : DecodeLenient(item.substr(eq + 1)));
  }
  return out;
}

std::string ParamValue(const WebParams& params, std::string_view name) {
  for (const auto& [n, v] : params) {
    // Both sides are upper-cased by ASCII rules only, so "p" matches "P"; the first match wins
    // over later duplicates.
    if (ToUpperAscii(n) == ToUpperAscii(std::string(name))) return v;
  }
  return {};
}

std::optional<std::string> DecodeStrict(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] != '%') {
      out += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (IsHexPair(s, i)) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  if (!IsUtf8(out)) return std::nullopt;
  return out;
}

std::optional<PrintParams> ParsePrintPost(std::string_view text) {
  std::string_view port, rate, str;
  bool have_port = false, have_rate = false, have_str = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string name = ToUpperAscii(std::string(item.substr(0, eq)));
    const std::string_view value = item.substr(eq + 1);
    // Only the first item of each name is kept.
    if (name == "P" && !have_port) port = value, have_port = true;
    if (name == "B" && !have_rate) rate = value, have_rate = true;
    if (name == "S" && !have_str) str = value, have_str = true;
  }
  // Whatever the split found for s is replaced by everything after the first "s=" in the whole
  // text, so "p=COM1&b=9600&s=x&y" prints "x&y".
  const auto s_at = text.find("s=");
  if (s_at != std::string_view::npos) str = text.substr(s_at + 2);

  PrintParams out;
  auto p = DecodeStrict(port);
  auto b = DecodeStrict(rate);
  auto s = DecodeStrict(str);
  // A missing p or b decodes from an empty view to an empty string, not a failure; only a
  // malformed value returns nothing.
  if (!p || !b || !s) return std::nullopt;
  out.port = std::move(*p);
  out.baud_rate = std::move(*b);
  out.text = std::move(*s);
  return out;
}

}  // namespace zucid
