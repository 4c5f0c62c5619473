#include "daemon/windows/file_version.h"

#include <exception>
#include <stdexcept>

#include "daemon/core/except_line.h"

namespace zucid {

namespace {

// Both functions log failures under the one name the update check knows.
constexpr char kPlace[] = "GetFileVersionNew";

}  // namespace

bool ParseFileVersion(const std::string& text, FileVersion* version) {
  uint16_t* fields[] = {&version->major, &version->minor, &version->build, &version->revision};
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    uint32_t value = 0;
    size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 6) {
      value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
      ++pos, ++digits;
    }
    if (digits == 0 || value > 0xffff) return false;
    *fields[i] = static_cast<uint16_t>(value);
  }
  return pos == text.size();
}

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
