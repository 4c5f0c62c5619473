// ECDSA P-256 over SHA-256, the one signature the update packages carry; each
// platform's crypto library does the work.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zucid {

// True when `rs` (r||s, 32 bytes each) signs the SHA-256 of `data` under the
// public point `point` (0x04||X||Y). False with a reason in `error` otherwise.
bool VerifyEcdsaP256Sha256(std::string_view data, const std::array<std::uint8_t, 64>& rs,
                           const std::array<std::uint8_t, 65>& point, std::string* error);

}  // namespace zucid
