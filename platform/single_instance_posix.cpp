#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/single_instance.h"

namespace zucid {
namespace {

class LockFileInstance : public SingleInstance {
 public:
  explicit LockFileInstance(int fd) : fd_(fd) {}
  ~LockFileInstance() override { ::close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

std::string LockFolder() {
  // One daemon per machine (or per test, which points this elsewhere).
  if (const char* dir = std::getenv("ZUCID_LOCK_DIR"); dir && *dir) return dir;
  return "/tmp";
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::Acquire(const std::string& name) {
  std::string path = LockFolder() + "/" + name + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<LockFileInstance>(fd);
}

}  // namespace zucid
