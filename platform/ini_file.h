// Raw access to one INI file, value by value, with the rules of the Windows
// private-profile functions: sections and keys match without regard to case,
// blanks around keys and values are dropped, a missing file reads as empty and
// is created by the first write. Every call opens the file, does its work and
// closes it again; nothing is cached between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zucid {

class IniFile {
 public:
  // `path` is UTF-8. With `unicode_when_created`, a file that the first write
  // creates holds UTF-16 on Windows (the profile functions then keep it so),
  // so that text outside the system's code page survives; the host's files
  // are UTF-8 anyway.
  explicit IniFile(std::string path, bool unicode_when_created = false)
      : path_(std::move(path)), unicode_when_created_(unicode_when_created) {}

  const std::string& path() const { return path_; }

  // The value of `key` in `section`; nullopt when the file, the section or the
  // key does not exist.
  std::optional<std::string> Read(std::string_view section, std::string_view key) const;

  // False when the file exists but cannot be read (no access, a folder of
  // that name); a missing file reads as empty and counts as readable.
  bool Readable() const;

  // Writes one value at once, creating the file and the section as needed.
  // False when the file could not be written.
  bool Write(std::string_view section, std::string_view key, std::string_view value);

 private:
  std::string path_;
  bool unicode_when_created_ = false;
};

}  // namespace zucid
