/*
 * Finds the executable through the /proc/self/exe link and wraps std::filesystem calls, turning
 * each error code into a false or empty result instead of an exception.
 */
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/paths.h"

namespace zucid {

std::string ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string ExecutableFolder() {
  std::string exe = ExecutablePath();
  auto slash = exe.rfind('/');
  // An unreadable link gives an empty path here, so the folder falls back to the current one,
  // "./"; otherwise the slash is kept, as /opt/z/app gives /opt/z/.
  return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

bool RemoveFolderTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return !ec;
}

bool CopyFileOver(const std::string& from, const std::string& to, std::string* error) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec && error) *error = ec.message();
  return !ec;
}

bool FolderExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace zucid
