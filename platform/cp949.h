// Code page 949 (Korean), the receipt printer's character set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zucid {

// UTF-8 to CP949 bytes; nullopt when the text holds a character CP949 lacks.
std::optional<std::string> Utf8ToCp949(std::string_view utf8);
// CP949 bytes to UTF-8; nullopt on an invalid sequence.
std::optional<std::string> Cp949ToUtf8(std::string_view cp949);

}  // namespace zucid
