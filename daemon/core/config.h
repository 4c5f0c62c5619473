// Config.ini beside the executable: typed values over IniFile. A Config is a
// short-lived reader: every call opens the file, reads or writes one value and
// closes it, so nothing is cached and every write reaches the file at once.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/ini_file.h"

namespace zucid {

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Config {
 public:
  explicit Config(std::string path) : file_(std::move(path)) {}

  // Text as stored; `def` when the key is missing.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // Decimal, or hexadecimal with a "0x" prefix; `def` when missing or not a number.
  int ReadInteger(std::string_view section, std::string_view key, int def) const;
  // The same, but throws ConfigError when the file is there and cannot be
  // read: for a value whose default would be the wrong guess.
  int ReadIntegerChecked(std::string_view section, std::string_view key, int def) const;
  // An integer, any non-zero value true; `def` when missing or not a number.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  // Base64 of UTF-8; a missing key gives an empty text.
  std::string ReadBase64(std::string_view section, std::string_view key) const;

  // Each write throws ConfigError when the file cannot be written.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void WriteBase64(std::string_view section, std::string_view key, std::string_view text);

  const std::string& path() const { return file_.path(); }

 private:
  IniFile file_;
};

// The integer rule on its own: decimal or "0x" hexadecimal, surrounding blanks allowed.
bool ParseIniInteger(std::string_view text, int* value);

}  // namespace zucid
