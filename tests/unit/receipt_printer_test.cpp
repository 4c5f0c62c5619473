// Receipt printing: what reaches the printer (code page 949 bytes, the test
// page's commands), the log lines of a print and of each way it can fail,
// and what a whole print leaves behind. The host prints to a pseudo-terminal.
#include "daemon/printing/receipt_printer.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/serial_port.h"

#ifndef _WIN32
#include <termios.h>

#include "tests/unit/pty_support.h"
#endif

namespace zucid {
namespace {

// Records each host callback in order: memo lines, requested sleeps and "port|baud" for each
// finished print; Ending() answers with the `ending` field.
class RecordingHost : public PrintHost {
 public:
  void AddMemo(const std::string& line) override { lines.push_back(line); }
  bool Ending() override { return ending; }
  void Sleep(int ms) override { sleeps.push_back(ms); }
  void Printed(const std::string& port, const std::string& baud_rate) override {
    printed.push_back(port + "|" + baud_rate);
  }
  // Whole-line match only, so a line that merely contains `line` does not count.
  bool Has(const std::string& line) const {
    for (const auto& l : lines) {
      if (l == line) return true;
    }
    return false;
  }

  std::vector<std::string> lines, printed;
  std::vector<int> sleeps;
  bool ending = false;
};

TEST(ReceiptTextTest, TestPageCommandsAndTheReceiptNumber) {
  const std::string page = TestPage("TITLE\r\nline 1\r\nline 2");
  // The literal is split after "\x1b" because "\x1ba" would read as one hex escape, and its length
  // is given because the text holds \x00 bytes: 6 command bytes and 7 text bytes for the title, 6
  // and 8 for each other line, then four blank lines (8) and a two-byte closing command, 51 bytes.
  EXPECT_EQ(page, std::string("\x1b" "a\x01\x1b!\x10" "TITLE\r\n"
                              "\x1b" "a\x00\x1b!\x00" "line 1\r\n"
                              "\x1b" "a\x00\x1b!\x00" "line 2\r\n"
                              "\r\n\r\n\r\n\r\n\x1bi",
                              6 + 7 + 6 + 8 + 6 + 8 + 8 + 2));
  // Empty text gets no commands and no closing blank lines at all.
  EXPECT_EQ(TestPage(""), "");

  struct Case {
    const char* text;
    const char* number;
  };
  // The number is what follows the first colon of the label's line, trimmed: in "1: 2" only the
  // first colon splits, both \r and \n end a line, a label line with no colon gives the whole
  // trimmed line, and no label gives "".
  const Case cases[] = {
      {"가게\r\n영수증번호 : 260408-0101-0003\r\n합계", "260408-0101-0003"},
      {"a\n영수증번호: 1: 2\rb", "1: 2"},
      {"  영수증번호 없음  ", "영수증번호 없음"},  // no colon: the whole line
      {"no number here", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReceiptNumber(c.text), c.number) << c.text;
}

TEST(ReceiptTextTest, Cp949BytesWithAQuestionMarkForWhatTheCodePageLacks) {
  EXPECT_EQ(ToCp949Lossy("A가\r\n\x1b"), std::string("A\xb0\xa1\r\n\x1b"));
  // An emoji of four UTF-8 bytes becomes a single '?', and the syllables on either side still
  // convert.
  EXPECT_EQ(ToCp949Lossy("가😀나"), std::string("\xb0\xa1?\xb3\xaa"));
  EXPECT_EQ(ToCp949Lossy("😀"), "?");
  EXPECT_EQ(ToCp949Lossy(std::string("a\xff" "b")), "a?b");  // not UTF-8
}

TEST(ReceiptPrinterTest, FailuresEndWithTheirOwnLineAndNoClosingLines) {
  struct Case {
    const char* port;
    const char* text;
    const char* line;
  };
  // An empty text, a port name of blanks only, a port that does not exist, and on the host a name
  // not in device form, each with its own log line.
  const Case cases[] = {
      {"COM3", "", "<1111> [Print] 출력할 문자열(Str) 데이터가 비어있어 스킵합니다."},
      {"  ", "x", "<1111> [Print] 설정된 COM 포트명이 없습니다. 환경설정을 확인하세요."},
      {"COM99", "x", "<1111> [Print 에러] COM99 오픈 실패 ➔ 장치 미연결 또는 드라이버 미인식"},
#ifndef _WIN32
      {"LPT1", "x", "<1111> [Print 에러] LPT1 오픈 실패 ➔ 포트 이름 형식 오류"},
#endif
  };
  for (const Case& c : cases) {
    RecordingHost host;
    ReceiptPrinter printer(host);
    printer.ComPrint(1111, c.port, "9600", c.text);
    // A failure leaves no closing line, no sleep before closing and no Printed call.
    EXPECT_TRUE(host.Has(c.line)) << ::testing::PrintToString(host.lines);
    EXPECT_FALSE(host.Has("<1111> [Print] ComPrint 로직 끝"));
    EXPECT_TRUE(host.sleeps.empty());
    EXPECT_TRUE(host.printed.empty());
  }

  // With Ending() true, ComPrint logs nothing, not even its opening rule line.
  RecordingHost ending;
  ending.ending = true;
  ReceiptPrinter printer(ending);
  printer.ComPrint(1, "COM3", "9600", "x");
  EXPECT_TRUE(ending.lines.empty());
}

// Run by tests/integration/serial_pty.py behind a pseudo-terminal.
TEST(ReceiptPrinterTest, PrintsToThePortItIsGiven) {
  const char* name = std::getenv("ZUCID_TEST_SERIAL_PORT");
  if (!name) GTEST_SKIP() << "no port given";
  RecordingHost host;
  ReceiptPrinter printer(host);
  printer.ComPrint(4321, name, "19200", "영수증번호 : 7\r\n가");
  // 18 bytes: the five label syllables take 10, " : 7" 4, "\r\n" 2 and the last syllable 2.
  EXPECT_TRUE(host.Has(std::string("<4321> [Print 전송] ") + name +
                       " (19200 bps) ➔ 18 바이트 출력 전송 완료."))
      << ::testing::PrintToString(host.lines);
  // The last receipt keeps the UTF-8 text as given, not its CP949 bytes.
  EXPECT_EQ(printer.LastReceiptText(), "영수증번호 : 7\r\n가");
}

#ifndef _WIN32

using PtyPrinterTest = testing::PtyTest;

TEST_F(PtyPrinterTest, AWholePrintLogsEveryStepAndBecomesTheLastReceipt) {
  RecordingHost host;
  ReceiptPrinter printer(host);
  const std::string text = "영수증번호 : 260408-0101-0003\r\n가 A";
  printer.ComPrint(4321, slave_, "19200", text);

  const std::string bytes = ToCp949Lossy(text);
  // What reaches the terminal is exactly the CP949 conversion, with nothing added before or after.
  EXPECT_EQ(ReadMaster(bytes.size()), bytes);
  const std::string rule = "<4321> [Print] ======================================";
  // A successful print logs every step in this order, framed by the same rule line at both ends.
  const std::vector<std::string> want = {
      rule,
      "<4321> [Print] ComPrint 로직 시작",
      "<4321> [Print 시작] 영수증번호: 260408-0101-0003",
      "<4321> [Print] COM 포트명 체크 성공",
      "<4321> [Print] COM 생성 성공",
      "<4321> [Print] COM INVALID_HANDLE_VALUE 체크 성공",
      "<4321> [Print] 시리얼 통신 버퍼 바이트 확장 성공",
      "<4321> [Print] 포트 통신 설정 성공",
      "<4321> [Print] 전송 속도 타임아웃 설정 성공",
      "<4321> [Print] Ansi Bytes 인코딩 성공",
      "<4321> [Print 전송] " + slave_ + " (19200 bps) ➔ " + std::to_string(bytes.size()) +
          " 바이트 출력 전송 완료.",
      "<4321> [Print] ComPrint 로직 끝",
      rule,
  };
  EXPECT_EQ(host.lines, want);
  // One pause of kCloseDelayMs before closing, and Printed reported once with the port and the
  // baud rate as passed.
  EXPECT_EQ(host.sleeps, std::vector<int>{ReceiptPrinter::kCloseDelayMs});
  EXPECT_EQ(host.printed, std::vector<std::string>{slave_ + "|19200"});
  EXPECT_EQ(printer.LastReceiptText(), text);
}

TEST_F(PtyPrinterTest, ABaudRateThatIsNoNumberRunsAt9600AndAPortInUseIsSaidSo) {
  RecordingHost host;
  ReceiptPrinter printer(host);
  printer.ComPrint(1, slave_, "fast", "x");
  // Read through `keep_`: line settings belong to the terminal, so any descriptor on the slave
  // side shows what the port set.
  termios t{};
  ASSERT_EQ(tcgetattr(keep_, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(ReadMaster(1), "x");

  int error = 0;
  // While this handle stays open, a second print on the same port fails with the in-use line, no
  // closing line, and leaves no last receipt.
  auto other = SerialPort::Open(slave_, &error);  // another program holds the port
  ASSERT_NE(other, nullptr);
  RecordingHost busy;
  ReceiptPrinter second(busy);
  second.ComPrint(2, slave_, "9600", "x");
  EXPECT_TRUE(busy.Has("<2> [Print 에러] " + slave_ +
                       " 오픈 실패 ➔ 이미 다른 프로그램(배달앱 등)에서 사용 중 (포트 점유)"))
      << ::testing::PrintToString(busy.lines);
  EXPECT_FALSE(busy.Has("<2> [Print] ComPrint 로직 끝"));
  EXPECT_TRUE(second.LastReceiptText().empty());
}

#endif

}  // namespace
}  // namespace zucid
