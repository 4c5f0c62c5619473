/*
 * Prints receipt text on a serial printer and logs each step through PrintHost. ComPrint stops if
 * the host is ending, tags log lines with the caller's index and logs any receipt number. It then
 * calls Print, which opens the port, sets the queues, the line and the write timeouts, converts
 * the text with ToCp949Lossy and writes it once. Only a print whose bytes all went out is
 * remembered and reported through Printed. TestPage and ReceiptNumber are standalone text helpers.
 */
#include "daemon/printing/receipt_printer.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <memory>

#include "daemon/core/text_util.h"
#include "platform/cp949.h"
#include "platform/serial_port.h"

namespace zucid {
namespace {

constexpr char kRule[] = "[Print] ======================================";

// Trims the text, then requires all of it to parse as a decimal int; anything else, empty
// included, gives 9600. Example: " 19200 " gives 19200, while "19200bps" stops parsing at 'b' and
// gives 9600.
int BaudRateOf(const std::string& text) {
  const std::string t = Trim(text);
  int baud = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), baud);
  return ec == std::errc() && end == t.data() + t.size() && !t.empty() ? baud : 9600;
}

// Codes other than the three known ones are shown as the raw system error number.
std::string OpenFailureLine(const std::string& port, int error) {
  switch (error) {
    case SerialPort::kFileNotFound:
      return "[Print 에러] " + port + " 오픈 실패 ➔ 장치 미연결 또는 드라이버 미인식";
    case SerialPort::kAccessDenied:
      return "[Print 에러] " + port +
             " 오픈 실패 ➔ 이미 다른 프로그램(배달앱 등)에서 사용 중 (포트 점유)";
    case SerialPort::kInvalidName:
      return "[Print 에러] " + port + " 오픈 실패 ➔ 포트 이름 형식 오류";
    default:
      return "[Print 에러] " + port + " 오픈 실패 ➔ 윈도우 시스템 에러 (코드: " +
             std::to_string(error) + ")";
  }
}

// The length of the UTF-8 sequence at `s[i]`; 0 when it is not a valid one.
std::size_t SequenceLength(const std::string& s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return len;
}

}  // namespace

// Converts the whole text at once when possible. Only when that fails does it go one UTF-8
// sequence at a time, so a bad character costs one "?" and not the receipt. Example: "A\xFFB"
// gives "A?B".
std::string ToCp949Lossy(const std::string& utf8) {
  if (auto whole = Utf8ToCp949(utf8)) return *whole;
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t len = SequenceLength(utf8, i);
    if (len == 0) {
      out += '?';
      ++i;
      continue;
    }
    auto one = Utf8ToCp949(std::string_view(utf8).substr(i, len));
    out += one ? *one : std::string("?");
    i += len;
  }
  return out;
}

std::string ReceiptNumber(const std::string& text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find("영수증번호") != std::string::npos) {
      const std::size_t colon = line.find(':');
      return Trim(colon == std::string::npos ? line : line.substr(colon + 1));
    }
    if (end == text.size()) break;
    // Steps over CR LF as one break, so no empty line appears between. Example: "A\r\n영수증번호: 12"
    // gives the lines "A" and "영수증번호: 12", hence "12".
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return {};
}

std::string TestPage(const std::string& memo) {
  if (memo.empty()) return {};
  // The explicit length of 6 keeps the embedded NUL bytes that a C-string constructor would stop
  // at. The literal is split after \x1b so that "a" is not read as a hex digit.
  static const std::string kFirst("\x1b" "a\x01\x1b!\x10", 6);
  static const std::string kOther("\x1b" "a\x00\x1b!\x00", 6);
  std::string page;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const std::size_t end = memo.find("\r\n", start);
    page += (first ? kFirst : kOther) + memo.substr(start, end - start) + "\r\n";
    first = false;
    if (end == std::string::npos) break;
    start = end + 2;
  }
  for (int i = 0; i < 4; ++i) page += "\r\n";
  return page + "\x1bi";
}

void ReceiptPrinter::ComPrint(int idx, const std::string& Port, const std::string& BaudRate,
                              const std::string& Str) {
  // An Ending call that throws is treated as ending, so nothing prints.
  try {
    if (host_.Ending()) return;
  } catch (...) {
    return;
  }
  const std::string P = "<" + std::to_string(idx) + "> ";
  // Every log line carries the "<idx> " prefix so that each print's lines can be matched.
  auto log = [&](const std::string& line) { host_.AddMemo(P + line); };
  try {
    log(kRule);
    log("[Print] ComPrint 로직 시작");
    // A failure while finding the receipt number is ignored so that it never stops the print.
    try {
      const std::string number = ReceiptNumber(Str);
      if (!number.empty()) log("[Print 시작] 영수증번호: " + number);
    } catch (...) {
    }
    Print(P, Port, BaudRate, Str);
  } catch (const std::exception& e) {
    try {
      log("[except] Print 오류 : " + Trim(e.what()));
      log("[Print] ComPrint 로직 끝");
      log(kRule);
    } catch (...) {
    }
  }
}

// The steps after the start lines. The closing lines come after the write
// step (whatever its outcome) but not after the early ends; the port, once
// open, is closed on every way out after a pause that lets the printer take
// the last bytes.
void ReceiptPrinter::Print(const std::string& P, const std::string& Port,
                           const std::string& BaudRate, const std::string& Str) {
  auto log = [&](const std::string& line) { host_.AddMemo(P + line); };
  if (Str.empty()) {
    log("[Print] 출력할 문자열(Str) 데이터가 비어있어 스킵합니다.");
    return;
  }
  const std::string name = Trim(Port);
  if (name.empty()) {
    log("[Print] 설정된 COM 포트명이 없습니다. 환경설정을 확인하세요.");
    return;
  }
  const std::string device = name.size() >= 4 ? "\\\\.\\" + name : name;
  log("[Print] COM 포트명 체크 성공");
  int error = 0;
  std::unique_ptr<SerialPort> port = SerialPort::Open(device, &error);
  log("[Print] COM 생성 성공");
  if (!port) {
    log(OpenFailureLine(Port, error));
    return;
  }
  // Created only once the port is open, so its destructor runs on each return below and on
  // exceptions. It pauses kCloseDelayMs before closing, and a throwing Sleep is swallowed so the
  // port is still reset.
  struct CloseLater {
    PrintHost& host;
    std::unique_ptr<SerialPort>& port;
    ~CloseLater() {
      try {
        host.Sleep(kCloseDelayMs);
      } catch (...) {
      }
      port.reset();
    }
  } close_later{host_, port};

  log("[Print] COM INVALID_HANDLE_VALUE 체크 성공");
  port->SetQueues(kQueueBytes, kQueueBytes);
  log("[Print] 시리얼 통신 버퍼 바이트 확장 성공");
  if (port->SetLine(BaudRateOf(BaudRate)) == SerialPort::LineResult::kNotWritten) {
    log("[Print 에러] " + Port + " 포트 통신 설정 실패");
    return;
  }
  log("[Print] 포트 통신 설정 성공");
  port->SetWriteTimeouts(kWritePerByteMs, kWriteTotalMs);
  log("[Print] 전송 속도 타임아웃 설정 성공");
  const std::string bytes = ToCp949Lossy(Str);
  log("[Print] Ansi Bytes 인코딩 성공");
  if (!bytes.empty()) {
    std::size_t written = 0;
    if (!port->Write(bytes, &written, &error)) {
      log("[Print 에러] 데이터 쓰기(WriteFile) 실패 (코드: " + std::to_string(error) + ")");
    } else if (written < bytes.size()) {
      log("[Print 에러] 데이터 유실(타임아웃) 발생! (보낼 바이트: " + std::to_string(bytes.size()) +
          " / 실제 전송: " + std::to_string(written) +
          ") ➔ 하드웨어 에러 의심 (용지 부족, 뚜껑 열림, 프린터 버퍼 초과, 케이블 단선 점검)");
    } else {
      port->Flush();
      log("[Print 전송] " + Port + " (" + BaudRate + " bps) ➔ " + std::to_string(bytes.size()) +
          " 바이트 출력 전송 완료.");
      LastReceiptText_ = Str;
      host_.Printed(Port, BaudRate);
    }
  }
  log("[Print] ComPrint 로직 끝");
  log(kRule);
}

}  // namespace zucid
