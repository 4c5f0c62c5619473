// Appending to a file that other programs may read and write at the same time.
#pragma once

#include <string>
#include <string_view>

namespace zucid {

enum class AppendResult {
  kWritten,
  kOpenFailed,   // could not open or create (e.g. held by another program without sharing)
  kWriteFailed,  // opened, but the bytes did not all reach the file
};

// Opens `path` (UTF-8) for reading and writing, creating it when missing, while
// letting other processes read and write it; moves to its end; writes
// `prefix_if_empty` first when the file is empty, then `bytes`; closes it.
AppendResult AppendToSharedFile(const std::string& path, std::string_view bytes,
                                std::string_view prefix_if_empty = {});

}  // namespace zucid
