/*
 * Serial ports on the host through termios: Open turns a port name into a device path, opens it
 * without blocking and takes an exclusive flock, and PosixSerialPort then sets the line, keeps the
 * write timeouts and writes until the deadline. Every errno that reaches a caller passes through
 * WindowsCode first.
 */
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace zucid {
namespace {

// The device path for a port name; empty when the name is not one.
std::string DevicePath(std::string name) {
  if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
  if (!name.empty() && name[0] == '/') return name;
  // The letters of COM match in either case and up to three digits follow: COM3 gives /dev/ttyS2,
  // while COM0, COM1234, COM3a and a bare COM give an empty path.
  if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
      (name[2] == 'M' || name[2] == 'm')) {
    const std::string digits = name.substr(3);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 3) return {};
    const int n = std::atoi(digits.c_str());
    if (n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
  }
  return {};
}

int WindowsCode(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return SerialPort::kFileNotFound;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
      return SerialPort::kAccessDenied;
    case ENAMETOOLONG:
    case ENOTDIR:
      return SerialPort::kInvalidName;
    default:
      // Codes with no Windows counterpart pass through as the errno value itself.
      return err;
  }
}

speed_t Speed(int baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    // Zero marks a rate with no termios constant; SetLine then reports kNotWritten without
    // touching the port.
    default: return 0;
  }
}

class PosixSerialPort final : public SerialPort {
 public:
  explicit PosixSerialPort(int fd) : fd_(fd) {}
  ~PosixSerialPort() override { close(fd_); }

  void SetQueues(std::uint32_t, std::uint32_t) override {}  // the kernel sizes its own

  LineResult SetLine(int baud_rate) override {
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return LineResult::kUnread;
    const speed_t speed = Speed(baud_rate);
    if (speed == 0) return LineResult::kNotWritten;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    // Clears the size, parity and two-stop-bit flags, then sets 8 data bits.
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | CSTOPB)) | CS8;
    // The bytes go out as given, as on Windows: no newline translation by
    // the terminal layer, which would break the printer's commands.
    t.c_oflag &= ~OPOST;
    return tcsetattr(fd_, TCSANOW, &t) == 0 ? LineResult::kSet : LineResult::kNotWritten;
  }

  void SetWriteTimeouts(std::uint32_t per_byte_ms, std::uint32_t total_ms) override {
    per_byte_ms_ = per_byte_ms;
    total_ms_ = total_ms;
  }

  // Writes as much as the device takes before the write time runs out.
  bool Write(const std::string& bytes, std::size_t* written, int* error) override {
    using Clock = std::chrono::steady_clock;
    // The budget mirrors the Windows write timeouts: 2 ms per byte and 500 ms over 100 bytes give
    // a 700 ms deadline.
    const auto deadline = Clock::now() + std::chrono::milliseconds(
                                             static_cast<std::uint64_t>(per_byte_ms_) * bytes.size() +
                                             total_ms_);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      // The descriptor is non-blocking, so a full output queue gives EAGAIN; that, an interrupt or
      // a zero-byte write falls through to wait for room.
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        *error = WindowsCode(errno);
        return false;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLOUT, 0};
      // Waits until the device can take more or the deadline passes; the loop then retries the
      // write.
      poll(&p, 1, static_cast<int>(left.count()));
    }
    *written = done;
    return true;
  }

  // Blocks until all queued output has been sent.
  void Flush() override { tcdrain(fd_); }

 private:
  int fd_;
  std::uint32_t per_byte_ms_ = 0;
  std::uint32_t total_ms_ = 0;
};

}  // namespace

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& name, int* error) {
  const std::string path = DevicePath(name);
  if (path.empty()) {
    *error = kInvalidName;
    return nullptr;
  }
  // O_NOCTTY keeps the port from becoming the controlling terminal and O_NONBLOCK keeps open from
  // waiting on modem lines.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = WindowsCode(errno);
    return nullptr;
  }
  // Without sharing: a second opener, this daemon or another, is refused.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *error = kAccessDenied;
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixSerialPort>(fd);
}

}  // namespace zucid
