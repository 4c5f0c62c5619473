// Small helpers shared by the unit tests: a fresh folder per test, whole-file
// reads and writes.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace zucid::testing {

inline std::filesystem::path MakeTempFolder(const std::string& tag) {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() /
             ("zucid-" + tag + "-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// UTF-8 form of a path, for the interfaces that take UTF-8 text.
inline std::string Utf8(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// A folder as the program sees its own: ending in the separator.
inline std::string FolderWithSeparator(const std::filesystem::path& p) { return Utf8(p / ""); }

}  // namespace zucid::testing
