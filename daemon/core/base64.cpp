/*
 * Converts bytes to and from standard Base64 text. Encoding turns each three bytes into four
 * alphabet characters and pads a short tail with '='; decoding collects six bits per character and
 * gives out a byte each time eight or more are held.
 */
#include "daemon/core/base64.h"

#include <cstdint>

#include "platform/base64_alphabet.h"

namespace zucid {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each whole three-byte group packs into 24 bits and is cut into four 6-bit indices; for
  // example, "abc" becomes 0x616263.
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16 |
                     static_cast<uint8_t>(bytes[i + 1]) << 8 | static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += kAlphabet[group >> 6 & 63];
    out += kAlphabet[group & 63];
  }
  // A tail of one byte yields two characters and "=="; a tail of two bytes yields three characters
  // and "=".
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int bit_count = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    int sextet = Base64SextetOf(c);
    if (sextet < 0) break;  // padding or garbage: keep what was decoded so far
    // Only the low 24 bits are kept, which is enough for the pending bits. After two sextets, 12
    // bits are held: one byte goes out and 4 bits wait for the next sextet.
    bits = (bits << 6 | static_cast<uint32_t>(sextet)) & 0xFFFFFF;
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out += static_cast<char>(bits >> bit_count & 0xFF);
    }
  }
  return out;
}

}  // namespace zucid
