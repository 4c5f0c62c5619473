/*
 * Serial ports through Win32 comm calls: Open gets an exclusive, synchronous handle, and
 * WinSerialPort passes each setting straight to SetupComm, SetCommState or SetCommTimeouts,
 * ignoring the results of the first and last.
 */
#include <windows.h>

#include "platform/serial_port.h"
#include "platform/wide_text.h"

namespace zucid {
namespace {

class WinSerialPort final : public SerialPort {
 public:
  explicit WinSerialPort(HANDLE h) : h_(h) {}
  ~WinSerialPort() override { CloseHandle(h_); }

  void SetQueues(std::uint32_t in_bytes, std::uint32_t out_bytes) override {
    SetupComm(h_, in_bytes, out_bytes);
  }

  LineResult SetLine(int baud_rate) override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h_, &dcb)) return LineResult::kUnread;
    // Only rate, size, parity and stop bits change; every other field stays as GetCommState read
    // it.
    dcb.BaudRate = static_cast<DWORD>(baud_rate);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    return SetCommState(h_, &dcb) ? LineResult::kSet : LineResult::kNotWritten;
  }

  void SetWriteTimeouts(std::uint32_t per_byte_ms, std::uint32_t total_ms) override {
    // The zeroed read fields leave reads without timeouts.
    COMMTIMEOUTS t{};
    t.WriteTotalTimeoutMultiplier = per_byte_ms;
    t.WriteTotalTimeoutConstant = total_ms;
    SetCommTimeouts(h_, &t);
  }

  bool Write(const std::string& bytes, std::size_t* written, int* error) override {
    DWORD n = 0;
    if (!WriteFile(h_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr)) {
      *error = static_cast<int>(GetLastError());
      return false;
    }
    *written = n;
    return true;
  }

  void Flush() override { FlushFileBuffers(h_); }

 private:
  HANDLE h_;
};

}  // namespace

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& name, int* error) {
  // Share mode 0 refuses other openers, OPEN_EXISTING fails for a missing port, and no overlapped
  // flag keeps WriteFile synchronous.
  HANDLE h = CreateFileW(Widen(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = static_cast<int>(GetLastError());
    return nullptr;
  }
  return std::make_unique<WinSerialPort>(h);
}

}  // namespace zucid
