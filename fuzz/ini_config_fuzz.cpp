// A Config.ini someone else wrote or damaged: the host's ini reader through
// IniFile and Config's typed reads, then a write into that file, which must
// read back as written and leave the other values as they were.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "daemon/core/config.h"
#include "fuzz/fuzz_support.h"
#include "platform/ini_file.h"

using namespace zucid;
using namespace zucid::fuzz;

namespace {

// One file per process, in memory when the system has a RAM folder: the
// writer syncs every write.
const std::string& TempPath() {
  static const std::string path = [] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/zucid_fuzz_ini_" + std::to_string(getpid()) + ".ini";
  }();
  return path;
}

// libFuzzer ends without running atexit handlers: each input removes its file.
struct RemovedAtEnd {
  ~RemovedAtEnd() { std::remove(TempPath().c_str()); }
};

// A name or value a writer can hold on one line as it is.
bool Plain(std::string_view s, std::string_view forbidden) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  for (const char c : s) {
    if (static_cast<unsigned char>(c) < 0x21 && c != ' ') return false;
    if (forbidden.find(c) != std::string_view::npos) return false;
  }
  return true;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // file \0 section \0 key \0 value
  const auto parts = SplitAtNul(AsText(data, size), 4);
  const std::string& path = TempPath();
  const RemovedAtEnd removed;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(parts[0].data(), static_cast<std::streamsize>(parts[0].size()));
  }
  const std::string section = parts.size() > 1 ? std::string(parts[1]) : "SYSTEM";
  const std::string key = parts.size() > 2 ? std::string(parts[2]) : "Port";
  const std::string value = parts.size() > 3 ? std::string(parts[3]) : "58289";

  Config config(path);
  for (const std::string& s : {section, std::string("SYSTEM"), std::string("AUTOUPDATE")}) {
    for (const std::string& k : {key, std::string("Port"), std::string("API_GUBUN"),
                                 std::string("CNT"), std::string("ID")}) {
      config.ReadString(s, k, "default");
      config.ReadInteger(s, k, -7);
      config.ReadBool(s, k, true);
      try {
        config.ReadIntegerChecked(s, k, 0);
      } catch (const ConfigError&) {
        Fail("a readable file counted as unreadable");
      }
      Check(IsUtf8(config.ReadBase64(s, k)), "Base64 text is not UTF-8");
    }
  }
  int n = 0;
  ParseIniInteger(parts[0], &n);
  ParseIniInteger(value, &n);

  // The writer keeps what it writes and what it was not asked to touch.
  if (!Plain(section, "[]") || !Plain(key, "=[;") || key.front() == '[' || !Plain(value, "\"'")) {
    return 0;
  }
  IniFile ini(path);
  const std::string other_section = "ZZ_FUZZ_OTHER";
  const auto before = ini.Read("SYSTEM", "Port");
  const bool same_place = SameName(section, "SYSTEM") && SameName(key, "Port");
  Check(ini.Write(section, key, value), "write failed");
  const auto got = ini.Read(section, key);
  Check(got && *got == value, "a written value does not read back", got.value_or("<none>"));
  if (!same_place) {
    Check(ini.Read("SYSTEM", "Port") == before, "a write changed another value");
  }
  Check(ini.Write(other_section, key, value), "write of a new section failed");
  const auto again = ini.Read(section, key);
  Check(again && *again == value, "a new section changed a value");
  return 0;
}
