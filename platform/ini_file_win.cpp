#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/ini_file.h"
#include "platform/wide_text.h"

namespace zucid {
namespace {

// Returned for a missing key; no stored value looks like it.
constexpr wchar_t kMissing[] = L"\x01zucid-missing\x02";

// A value can never be longer than its file; this only bounds the loop.
constexpr DWORD kMaxValueChars = 64u << 20;

}  // namespace

std::optional<std::string> IniFile::Read(std::string_view section, std::string_view key) const {
  const std::wstring wide_path = Widen(path_);
  const std::wstring wide_section = Widen(section);
  const std::wstring wide_key = Widen(key);
  std::vector<wchar_t> buffer(512);
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD length = GetPrivateProfileStringW(wide_section.c_str(), wide_key.c_str(), kMissing,
                                            buffer.data(), size, wide_path.c_str());
    // size - 1 means the value was cut to fit: try again with more room.
    if (length + 1 < size || size >= kMaxValueChars) {
      std::wstring_view value(buffer.data(), length);
      if (value == kMissing) return std::nullopt;
      return Narrow(value);
    }
    buffer.resize(std::min<size_t>(buffer.size() * 4, kMaxValueChars));
  }
}

bool IniFile::Readable() const {
  HANDLE h = CreateFileW(Widen(path_).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  CloseHandle(h);
  return true;
}

bool IniFile::Write(std::string_view section, std::string_view key, std::string_view value) {
  if (unicode_when_created_) {
    // A new file starts with the UTF-16 byte order mark; the profile
    // functions write in the form they find.
    HANDLE h = CreateFileW(Widen(path_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      static constexpr unsigned char kBom[] = {0xFF, 0xFE};
      DWORD written = 0;
      WriteFile(h, kBom, sizeof kBom, &written, nullptr);
      CloseHandle(h);
    }
  }
  return WritePrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(),
                                    Widen(value).c_str(), Widen(path_).c_str()) != FALSE;
}

}  // namespace zucid
