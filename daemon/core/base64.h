// Standard Base64 with padding, on one line (no line breaks at 76 columns).
#pragma once

#include <string>
#include <string_view>

namespace zucid {

std::string Base64Encode(std::string_view bytes);
// Decodes what it can: blanks and line breaks are skipped; decoding stops at the
// first character outside the alphabet, so bad input gives an empty or partial text.
std::string Base64Decode(std::string_view text);

}  // namespace zucid
