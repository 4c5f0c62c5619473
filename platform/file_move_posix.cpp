#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_move.h"

namespace zucid {

bool MoveFileReplacing(const std::string& from, const std::string& to, std::string* error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EXDEV) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  // Another volume: a copy beside the target first, so the target is never half written.
  std::error_code ec;
  const std::string part = to + ".part";
  if (std::filesystem::copy_file(from, part, std::filesystem::copy_options::overwrite_existing, ec) &&
      std::rename(part.c_str(), to.c_str()) == 0) {
    std::filesystem::remove(from, ec);
    return true;
  }
  if (error) *error = ec ? ec.message() : std::string(std::strerror(errno));
  std::filesystem::remove(part, ec);
  return false;
}

}  // namespace zucid
