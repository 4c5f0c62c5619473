/*
 * Reads the update server's manifests and checks package signatures. ForEachLine splits a body at
 * CR or LF and trims each line. ManifestVersionLines and ManifestSignature match marker prefixes
 * on those lines, and the last match decides the signature. VerifyPackageSignature decodes the hex
 * key and the Base64 signature into fixed arrays before VerifyEcdsaP256Sha256 runs, so malformed
 * input fails early with a reason.
 */
#include "platform/update_manifest.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "build_config.h"
#include "platform/base64_alphabet.h"
#include "platform/ecdsa_verify.h"

namespace zucid {
namespace {

constexpr std::string_view kVersionMarker = "#version=";
constexpr std::string_view kSignatureMarker = "#signature=";

// Drops every byte up to and including the blank at both ends. The unsigned cast keeps UTF-8
// bytes, which are negative as char.
std::string_view TrimControls(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Calls `fn` with every trimmed line of `body`.
template <typename Fn>
void ForEachLine(std::string_view body, Fn fn) {
  std::size_t start = 0;
  // The <= makes a body ending in a break still visit the empty last line, and an empty body gives
  // one empty line. Once no break is left, end is the size and start passes it, which ends the
  // loop.
  while (start <= body.size()) {
    std::size_t end = body.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = body.size();
    fn(TrimControls(body.substr(start, end - start)));
    // CR LF is one break; the empty line between them is ignored anyway.
    start = end + 1;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> FromHex(std::string_view hex) {
  if (hex.size() != 2 * N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

// Strict Base64 (padding required, no line breaks) of exactly N bytes.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> FromBase64(std::string_view text) {
  // This is the padded length: for N = 64 it is (64 + 2) / 3 * 4 = 88 characters, and the last
  // group carries one byte and two '='.
  if (text.size() != (N + 2) / 3 * 4) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // An '=' only counts in the third or fourth place of the last group. After one, any other
      // character rejects the text.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0 || (v[k] = Base64SextetOf(c)) < 0) return std::nullopt;
    }
    std::uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    std::uint8_t bytes[3] = {static_cast<std::uint8_t>(group >> 16),
                             static_cast<std::uint8_t>(group >> 8),
                             static_cast<std::uint8_t>(group)};
    for (int k = 0; k < 3 - pad; ++k) {
      if (n == N) return std::nullopt;
      out[n++] = bytes[k];
    }
  }
  if (n != N) return std::nullopt;
  return out;
}

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

std::string UpdateBaseUrl() {
  const char* from_env = std::getenv("ZUCID_UPDATE_URL");
  std::string url = from_env && *from_env ? from_env : build::kUpdateBaseUrl;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

int VersionNumber(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return -1;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
    // Stops once the magnitude passes INT_MAX + 1, so long long cannot overflow. INT_MAX + 1
    // itself is kept for the minimum: -2147483648 passes, while +2147483648 fails the range check
    // below.
    if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return -1;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return -1;
  return static_cast<int>(value);
}

std::vector<int> ManifestVersionLines(std::string_view body) {
  std::vector<int> versions;
  ForEachLine(body, [&](std::string_view line) {
    // substr clamps, so a line shorter than the marker simply fails the compare.
    if (line.substr(0, kVersionMarker.size()) == kVersionMarker) {
      versions.push_back(VersionNumber(line.substr(kVersionMarker.size())));
    }
  });
  return versions;
}

int ManifestVersion(std::string_view body) {
  std::vector<int> versions = ManifestVersionLines(body);
  return versions.empty() ? -1 : versions.back();
}

std::string ManifestSignature(std::string_view body) {
  std::string signature;
  ForEachLine(body, [&](std::string_view line) {
    if (line.substr(0, kSignatureMarker.size()) == kSignatureMarker) {
      // A later signature line replaces an earlier one, and the rest is trimmed again to drop
      // blanks after the '='.
      signature = TrimControls(line.substr(kSignatureMarker.size()));
    }
  });
  return signature;
}

bool VerifyPackageSignature(std::string_view package, std::string_view signature_base64,
                            std::string_view public_key_hex, std::string* error) {
  auto point = FromHex<65>(public_key_hex);
  // The first byte must be 0x04, the uncompressed point form the header describes.
  if (!point || (*point)[0] != 0x04) {
    SetError(error, "no update key is built in");
    return false;
  }
  if (signature_base64.empty()) {
    SetError(error, "the manifest carries no signature");
    return false;
  }
  auto rs = FromBase64<64>(signature_base64);
  if (!rs) {
    SetError(error, "the manifest's signature is not 64 bytes of Base64");
    return false;
  }
  return VerifyEcdsaP256Sha256(package, *rs, *point, error);
}

bool VerifyPackageSignature(std::string_view package, std::string_view signature_base64,
                            std::string* error) {
  return VerifyPackageSignature(package, signature_base64, build::kUpdatePublicKey, error);
}

}  // namespace zucid
