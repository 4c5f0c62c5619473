#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/cp949.h"
#include "platform/wide_text.h"

namespace zucid {
namespace {

constexpr UINT kCp949 = 949;

// Widen() never fails: it puts U+FFFD where the UTF-8 is broken. That is no
// loss here, since U+FFFD is not in CP949 and so fails the conversion below.
std::optional<std::wstring> DecodeCp949(std::string_view bytes) {
  if (bytes.empty()) return std::wstring();
  const int size = static_cast<int>(bytes.size());
  int n = MultiByteToWideChar(kCp949, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(n, L'\0');
  if (MultiByteToWideChar(kCp949, MB_ERR_INVALID_CHARS, bytes.data(), size, out.data(), n) != n) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> EncodeCp949(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  // No best fit: a character CP949 lacks must fail, not print as a look-alike.
  BOOL used_default = FALSE;
  int n = WideCharToMultiByte(kCp949, WC_NO_BEST_FIT_CHARS, text.data(), size, nullptr, 0, nullptr,
                              &used_default);
  if (n <= 0 || used_default) return std::nullopt;
  std::string out(n, '\0');
  if (WideCharToMultiByte(kCp949, WC_NO_BEST_FIT_CHARS, text.data(), size, out.data(), n, nullptr,
                          &used_default) != n ||
      used_default) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<std::string> Utf8ToCp949(std::string_view utf8) { return EncodeCp949(Widen(utf8)); }

std::optional<std::string> Cp949ToUtf8(std::string_view cp949) {
  auto text = DecodeCp949(cp949);
  if (!text) return std::nullopt;
  return Narrow(*text);
}

std::string AnsiToUtf8(std::string_view ansi) {
  if (ansi.empty()) return {};
  const int size = static_cast<int>(ansi.size());
  int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring text(n, L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, text.data(), n);
  return Narrow(text);
}

}  // namespace zucid
