#include "daemon/windows/file_version.h"

#include <exception>
#include <stdexcept>

#include "daemon/core/except_line.h"

namespace zucid {

namespace {

// Both functions log failures under the one name the update check knows.
constexpr char kPlace[] = "GetFileVersionNew";

}  // namespace

// A resource without a readable fixed block is a failure here (the update
// check must not take it for "no version"), but not for the full text.
std::string GetFileVersionNew(const std::string& FileName, const VersionLogFn& log) {
  try {
    FileVersion v;
    switch (ReadFileVersion(FileName, &v)) {
      case FileVersionRead::kNoResource:
        return {};
      case FileVersionRead::kNoFixedBlock:
        throw std::runtime_error("고정 버전 정보가 없습니다");
      case FileVersionRead::kRead:
        return std::to_string(v.minor);
    }
  } catch (const std::exception& e) {
    if (log) log(ExceptLine(kPlace, e));
  }
  return {};
}

std::string GetFileVersionFull(const std::string& FileName, const VersionLogFn& log) {
  try {
    FileVersion v;
    if (ReadFileVersion(FileName, &v) != FileVersionRead::kRead) return {};
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
           std::to_string(v.build) + "." + std::to_string(v.revision);
  } catch (const std::exception& e) {
    if (log) log(ExceptLine(kPlace, e));
  }
  return {};
}

}  // namespace zucid
