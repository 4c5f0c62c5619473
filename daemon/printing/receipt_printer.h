// Receipt printing on a serial printer: the port opened exclusively at the
// requested rate (8 data bits, no parity, one stop bit), the text as code
// page 949 bytes in one bounded write, every step and every failure with its
// probable cause in the activity log, the port closed again each time.
#pragma once

#include <string>

namespace zucid {

// What printing needs from the rest of the daemon. Every call is on the main thread.
class PrintHost {
 public:
  virtual ~PrintHost() = default;
  virtual void AddMemo(const std::string& line) = 0;
  // The window is being destroyed or the application is ending: no print.
  virtual bool Ending() = 0;
  // The pause before the port is closed; tests count it.
  virtual void Sleep(int ms) = 0;
  // A receipt went out whole on this port at this rate: they become the
  // saved printer settings, and the test button reprints it.
  virtual void Printed(const std::string& port, const std::string& baud_rate) = 0;
};

class ReceiptPrinter {
 public:
  static constexpr int kQueueBytes = 8192;
  static constexpr int kWritePerByteMs = 10;
  static constexpr int kWriteTotalMs = 3000;
  static constexpr int kCloseDelayMs = 400;

  explicit ReceiptPrinter(PrintHost& host) : host_(host) {}

  // Prints `Str` on `Port` at `BaudRate` (9600 when not a decimal number);
  // `idx` tags the log lines. Main thread; never throws.
  void ComPrint(int idx, const std::string& Port, const std::string& BaudRate,
                const std::string& Str);
  // The text of the last print whose bytes all went out.
  const std::string& LastReceiptText() const { return LastReceiptText_; }

 private:
  void Print(const std::string& P, const std::string& Port, const std::string& BaudRate,
             const std::string& Str);

  PrintHost& host_;
  std::string LastReceiptText_;
};

// The test page: the sample memo's lines (CR LF separated), the first centred
// in double height, the rest left-aligned in normal size, each ended by CR LF,
// then four empty lines and the cut. Empty for an empty memo.
std::string TestPage(const std::string& memo);

// UTF-8 to code page 949 bytes; a character the code page lacks, and a byte
// that is not UTF-8, becomes "?".
std::string ToCp949Lossy(const std::string& utf8);

// The receipt number: what follows the first ":" of the first line holding
// "영수증번호", trimmed (the whole line when it has no ":"); empty when none.
std::string ReceiptNumber(const std::string& text);

}  // namespace zucid
