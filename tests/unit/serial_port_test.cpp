// The serial port the receipt printer hangs on: names, the errors the print
// log tells apart, the line settings, and writes that go out whole or run
// out of time. The host side runs against a pseudo-terminal.
#include "platform/serial_port.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <termios.h>

#include "tests/unit/pty_support.h"
#endif

namespace zucid {
namespace {

TEST(SerialPortTest, OpenFailuresCarryTheCodesThePrintLogNames) {
  struct Case {
    const char* name;
    int code;
  };
  const Case cases[] = {
      {"\\\\.\\COM99", SerialPort::kFileNotFound},  // no such device
#ifndef _WIN32
      {"/nonexistent/ttyX", SerialPort::kFileNotFound},
      {"LPT1", SerialPort::kInvalidName},
      {"", SerialPort::kInvalidName},
#endif
  };
  for (const Case& c : cases) {
    int error = 0;
    EXPECT_EQ(SerialPort::Open(c.name, &error), nullptr) << c.name;
    EXPECT_EQ(error, c.code) << c.name;
  }
}

// Run by tests/integration/serial_pty.py, which puts a pseudo-terminal behind
// the port it names and checks that these bytes arrive there whole.
TEST(SerialPortTest, WritesToThePortItIsGiven) {
  const char* name = std::getenv("ZUCID_TEST_SERIAL_PORT");
  if (!name) GTEST_SKIP() << "no port given";
  int error = 0;
  auto port = SerialPort::Open(std::string("\\\\.\\") + name, &error);
  ASSERT_NE(port, nullptr) << error;
  port->SetQueues(8192, 8192);
  EXPECT_NE(port->SetLine(19200), SerialPort::LineResult::kNotWritten);
  port->SetWriteTimeouts(10, 3000);
  std::size_t written = 0;
  const std::string bytes = "\x1b" "a\x01" "receipt\r\nline two\n\x1bi";
  ASSERT_TRUE(port->Write(bytes, &written, &error)) << error;
  EXPECT_EQ(written, bytes.size());
  port->Flush();
}

#ifndef _WIN32

using PtySerialTest = testing::PtyTest;

TEST_F(PtySerialTest, SetsTheLineAndWritesTheBytesAsGiven) {
  int error = 0;
  auto port = SerialPort::Open(slave_, &error);
  ASSERT_NE(port, nullptr) << error;
  port->SetQueues(8192, 8192);
  EXPECT_EQ(port->SetLine(19200), SerialPort::LineResult::kSet);
  termios t{};
  ASSERT_EQ(tcgetattr(keep_, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);

  port->SetWriteTimeouts(10, 3000);
  const std::string bytes = "\x1b" "a\x01" "receipt\r\nline two\n\x1bi";
  std::size_t written = 0;
  ASSERT_TRUE(port->Write(bytes, &written, &error));
  EXPECT_EQ(written, bytes.size());
  port->Flush();
  EXPECT_EQ(ReadMaster(bytes.size()), bytes);  // no newline translation
}

TEST_F(PtySerialTest, ASecondOpenerIsRefusedAsInUse) {
  int error = 0;
  auto first = SerialPort::Open(slave_, &error);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(SerialPort::Open(slave_, &error), nullptr);
  EXPECT_EQ(error, SerialPort::kAccessDenied);
  first.reset();
  EXPECT_NE(SerialPort::Open("\\\\.\\" + slave_, &error), nullptr);
}

TEST_F(PtySerialTest, APrinterThatTakesNothingEndsTheWriteShortWhenTheTimeRunsOut) {
  int error = 0;
  auto port = SerialPort::Open(slave_, &error);
  ASSERT_NE(port, nullptr);
  port->SetWriteTimeouts(0, 100);
  const std::string bytes(1 << 20, 'x');  // far more than the terminal buffers
  std::size_t written = 0;
  ASSERT_TRUE(port->Write(bytes, &written, &error));
  EXPECT_LT(written, bytes.size());
}

#endif

}  // namespace
}  // namespace zucid
