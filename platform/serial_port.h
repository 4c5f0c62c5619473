// A serial port opened to write to a receipt printer: exclusively, only if
// it exists, synchronous writes with a bounded write time. Closed when the
// object goes.
//
// Names: on Windows a device path (\\.\COM3) or a short name (COM3). On the
// host, a leading \\.\ is dropped; a name that starts with "/" is used as it
// stands (tests pass a pseudo-terminal); COMn is the n-th serial device
// (/dev/ttyS<n-1>); anything else is a bad name. Host errors are mapped onto
// the Windows codes the print log names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zucid {

class SerialPort {
 public:
  static constexpr int kFileNotFound = 2;
  static constexpr int kAccessDenied = 5;  // in use by another program
  static constexpr int kInvalidName = 123;

  enum class LineResult {
    kSet,       // baud rate, 8 data bits, no parity, one stop bit in place
    kUnread,    // the current settings could not be read: left as they are
    kNotWritten // the settings could not be written back
  };

  // Null on failure, with the system error code in `*error`.
  static std::unique_ptr<SerialPort> Open(const std::string& name, int* error);
  virtual ~SerialPort() = default;

  // Asks the driver for queues of these sizes; whether it agrees does not matter.
  virtual void SetQueues(std::uint32_t in_bytes, std::uint32_t out_bytes) = 0;
  // Keeps every other setting as the port reports it.
  virtual LineResult SetLine(int baud_rate) = 0;
  // No read timeouts; a write may take `per_byte_ms` per byte plus `total_ms`.
  virtual void SetWriteTimeouts(std::uint32_t per_byte_ms, std::uint32_t total_ms) = 0;
  // One synchronous write. False with the system error code when it failed;
  // true with `*written` < size when the write time ran out.
  virtual bool Write(const std::string& bytes, std::size_t* written, int* error) = 0;
  virtual void Flush() = 0;
};

}  // namespace zucid
