// Files whose writes must survive a crash or a power cut: every append
// reaches the disk before it returns, and a whole new content replaces the
// old one at once or not at all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zucid {

class DurableAppendFile {
 public:
  virtual ~DurableAppendFile() = default;
  // Opens `path` (UTF-8) for appending, creating it when missing; null with a
  // reason in `error` when it cannot. The file is this process's alone while
  // open.
  static std::unique_ptr<DurableAppendFile> Open(const std::string& path, std::string* error);

  // Writes `bytes` at the end and flushes them to the disk.
  virtual bool Append(std::string_view bytes) = 0;
  // Cuts the file to `size` bytes (a damaged tail) and flushes.
  virtual bool Truncate(std::uint64_t size) = 0;
};

// The whole content of `path`; false when it cannot be read (a missing file
// gives true and empty content).
bool ReadWholeFile(const std::string& path, std::string* content);

// Replaces `path` with `content`: written beside it, flushed, then moved over
// it, so that a crash leaves the old file or the new one, never a mix.
bool ReplaceFileDurably(const std::string& path, std::string_view content, std::string* error);

}  // namespace zucid
