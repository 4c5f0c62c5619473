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
// Text in the system's ANSI code page to UTF-8, as the system decodes it (a
// byte it cannot place becomes U+FFFD). The host build takes code page 949,
// the Korean shop PC's ANSI code page.
std::string AnsiToUtf8(std::string_view ansi);

}  // namespace zucid
