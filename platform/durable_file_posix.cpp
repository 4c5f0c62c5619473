/*
 * Implements durable files with POSIX calls: appends go through an O_APPEND descriptor and then
 * fsync, and a replacement writes a ".new" sibling, syncs it and renames it over the target.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/durable_file.h"

namespace zucid {
namespace {

// Loops because write may take fewer bytes than asked; EINTR retries, and an error or a zero-byte
// write fails.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class PosixAppendFile final : public DurableAppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override { ::close(fd_); }
  // O_APPEND puts each write at the end; true only once fsync has also succeeded.
  bool Append(std::string_view bytes) override { return WriteAll(fd_, bytes) && ::fsync(fd_) == 0; }
  bool Truncate(std::uint64_t size) override {
    // Sets the length to `size` and syncs, so the cut tail stays cut after a crash.
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 && ::fsync(fd_) == 0;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<DurableAppendFile> DurableAppendFile::Open(const std::string& path,
                                                           std::string* error) {
  // O_CLOEXEC keeps the descriptor out of child processes.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<PosixAppendFile>(fd);
}

bool ReadWholeFile(const std::string& path, std::string* content) {
  content->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file counts as read, with empty content; any other open error fails.
  if (fd < 0) return errno == ENOENT;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop with false, keeping what was read before it.
    if (n < 0) ok = false;
    if (n <= 0) break;
    content->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

bool ReplaceFileDurably(const std::string& path, std::string_view content, std::string* error) {
  // The temporary sits in the same folder, so the rename stays on one file system and replaces the
  // target in one step.
  const std::string temp = path + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  // rename runs only after the data was fully written and synced.
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    // errno comes from whichever call failed; the temporary is removed on any failure.
    if (error) *error = std::strerror(errno);
    ::unlink(temp.c_str());
  }
  return ok;
}

}  // namespace zucid
