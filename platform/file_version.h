// The version of a file as its version resource gives it. Both programs read
// it: the update check compares the minor field alone.
#pragma once

#include <cstdint>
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

}  // namespace zucid
