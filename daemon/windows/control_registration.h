// Registration of the carrier control files with Windows, and the version of
// a file as its version resource gives it.
#pragma once

#include <functional>
#include <string>

namespace zucid {

class ControlRegistration {
 public:
  using LogFn = std::function<void(const std::string& line)>;
  explicit ControlRegistration(LogFn log) : log_(std::move(log)) {}

  // `file` in the program's folder; `date_key` is the Config.ini key that
  // remembers the date of the file last registered.
  void RegisterControl(const std::string& file, const std::string& date_key);
  void UnregisterControl(const std::string& file, const std::string& date_key);

 private:
  LogFn log_;
};

// "a.b.c.d" from the file's version resource; empty when it has none.
std::string GetFileVersionFull(const std::string& path);

}  // namespace zucid
