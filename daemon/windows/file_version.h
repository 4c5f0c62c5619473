// The version of a file as its version resource gives it. The update check
// compares the minor field alone; the status bar shows the whole version.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zucid {

struct FileVersion {
  uint16_t major = 0, minor = 0, build = 0, revision = 0;
};

enum class FileVersionRead {
  kNoResource,    // the file has no version resource (or is not there)
  kNoFixedBlock,  // it has one, but without a readable fixed version block
  kRead,
};

// The fixed version block of `path` (file_version_win.cpp). On the host our
// own programs carry the build's version and any other file none. Throws
// when the resource is there but cannot be read.
FileVersionRead ReadFileVersion(const std::string& path, FileVersion* version);

// Parses "a.b.c.d" (each 0..65535); false for anything else.
bool ParseFileVersion(const std::string& text, FileVersion* version);

using VersionLogFn = std::function<void(const std::string& line)>;

// The minor field alone as decimal text ("18" for 1.18.0.0); empty when the
// file has no version. A failure is logged through `log`.
std::string GetFileVersionNew(const std::string& FileName, const VersionLogFn& log);
// "major.minor.build.revision"; empty when the file has no version.
std::string GetFileVersionFull(const std::string& FileName, const VersionLogFn& log);

}  // namespace zucid
