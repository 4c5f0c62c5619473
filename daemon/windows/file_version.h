// The version of a file as its version resource gives it. The update check
// compares the minor field alone; the status bar shows the whole version.
#pragma once

#include <functional>
#include <string>

#include "platform/file_version.h"

namespace zucid {

using VersionLogFn = std::function<void(const std::string& line)>;

// The minor field alone as decimal text ("18" for 1.18.0.0); empty when the
// file has no version. A failure is logged through `log`.
std::string GetFileVersionNew(const std::string& FileName, const VersionLogFn& log);
// "major.minor.build.revision"; empty when the file has no version.
std::string GetFileVersionFull(const std::string& FileName, const VersionLogFn& log);

}  // namespace zucid
