/*
 * Win32 versions of the path helpers: paths cross the API as UTF-16 through Widen and Narrow, and
 * failures come back as false, empty text or the system's message.
 */
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "platform/wide_text.h"

namespace zucid {

std::string ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    // A full buffer means the path was cut short, so the buffer doubles and the call repeats: a
    // 300-character path fills all 260 first slots, then fits in 520.
    buf.resize(buf.size() * 2);
  }
}

std::string ExecutableFolder() {
  std::string exe = ExecutablePath();
  auto slash = exe.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".\\") : exe.substr(0, slash + 1);
}

bool RemoveFolderTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(Widen(path)), ec);
  return !ec;
}

bool CopyFileOver(const std::string& from, const std::string& to, std::string* error) {
  if (CopyFileW(Widen(from).c_str(), Widen(to).c_str(), FALSE)) return true;
  if (error) *error = std::system_category().message(static_cast<int>(GetLastError()));
  return false;
}

bool FolderExists(const std::string& path) {
  DWORD attr = GetFileAttributesW(Widen(path).c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace zucid
