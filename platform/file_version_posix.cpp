#include <filesystem>
#include <system_error>

#include "build_config.h"
#include "platform/file_version.h"

namespace zucid {

// Host files carry no version resource: our two programs stand for what the
// Windows build writes into theirs (ZUCID_VERSION), anything else has none.
FileVersionRead ReadFileVersion(const std::string& path, FileVersion* version) {
  const std::filesystem::path p(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return FileVersionRead::kNoResource;
  const auto name = p.filename().u8string();
  if (name != u8"ZuCIDDaemon" && name != u8"ZuCID_Update.exe") return FileVersionRead::kNoResource;
  if (!ParseFileVersion(build::kVersion, version)) return FileVersionRead::kNoFixedBlock;
  return FileVersionRead::kRead;
}

}  // namespace zucid
