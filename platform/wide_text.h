// UTF-8 inside, UTF-16 at the Win32 calls.
#pragma once
#ifdef _WIN32

#include <string>
#include <string_view>

namespace zucid {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace zucid
#endif
