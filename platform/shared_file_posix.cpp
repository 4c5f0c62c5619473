#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/shared_file.h"

namespace zucid {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

AppendResult AppendToSharedFile(const std::string& path, std::string_view bytes,
                                std::string_view prefix_if_empty) {
  // POSIX has no share modes: other processes may always read and write. O_APPEND
  // keeps a line whole at the end even when another writer appends meanwhile.
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd.get() < 0) return AppendResult::kOpenFailed;

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return AppendResult::kWriteFailed;
  if (st.st_size == 0 && !prefix_if_empty.empty()) {
    // One write, so a reader never sees the prefix without the line.
    std::string all;
    all.reserve(prefix_if_empty.size() + bytes.size());
    all.append(prefix_if_empty).append(bytes);
    return WriteAll(fd.get(), all) ? AppendResult::kWritten : AppendResult::kWriteFailed;
  }
  return WriteAll(fd.get(), bytes) ? AppendResult::kWritten : AppendResult::kWriteFailed;
}

}  // namespace zucid
