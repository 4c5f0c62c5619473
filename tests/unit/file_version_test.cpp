// File versions from the version resource. This test program carries one of
// its own, 1.18.0.0 (tests/CMakeLists.txt), made the way the programs get theirs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build_config.h"
#include "daemon/windows/file_version.h"
#include "platform/paths.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/wide_text.h"
#endif

namespace zucid {
namespace {

using testing::MakeTempFolder;
using testing::Utf8;
using testing::WriteAll;

// Holds both readings of one file and every line either reader logged, so a test can check that a
// file without a version stays silent.
struct Versions {
  std::string minor, full;
  std::vector<std::string> log;
};

// Reads the same path twice. GetFileVersionNew gives only the second field as text, so "18" for
// 1.18.0.0. GetFileVersionFull gives all four fields.
Versions Read(const std::string& path) {
  Versions v;
  auto log = [&](const std::string& line) { v.log.push_back(line); };
  v.minor = GetFileVersionNew(path, log);
  v.full = GetFileVersionFull(path, log);
  return v;
}

// A version is exactly four dot-separated decimal fields, each from 0 to 65535. Three or five
// fields, an empty field, a letter or 65536 are each refused.
TEST(FileVersionTest, ParsesFourFieldsOnly) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"1.18.0.0", true}, {"65535.0.0.1", true}, {"1.18.0", false},
               {"1.18.0.0.0", false}, {"1.65536.0.0", false}, {"1.x.0.0", false},
               {"", false},          {"1..0.0", false}};
  for (const Case& c : cases) {
    FileVersion v;
    EXPECT_EQ(ParseFileVersion(c.text, &v), c.ok) << c.text;
  }
  // Fields come back in order: major, minor, build, revision.
  FileVersion v;
  ASSERT_TRUE(ParseFileVersion("2.18.3.4", &v));
  EXPECT_EQ(v.major, 2);
  EXPECT_EQ(v.minor, 18);
  EXPECT_EQ(v.build, 3);
  EXPECT_EQ(v.revision, 4);
}

// A file with no version resource and a file that is not there are treated alike: empty text and
// no log line from either reader.
TEST(FileVersionTest, AFileWithoutVersionGivesEmptyTextAndNoLine) {
  const auto folder = MakeTempFolder("file-version");
  WriteAll(folder / "notes.txt", "no version here");
  for (const auto& p : {folder / "notes.txt", folder / "missing.dll"}) {
    Versions v = Read(Utf8(p));
    EXPECT_EQ(v.minor, "") << p;
    EXPECT_EQ(v.full, "") << p;
    EXPECT_TRUE(v.log.empty()) << p;
  }
  std::filesystem::remove_all(folder);
}

#ifdef _WIN32

// One text of the resource's Korean string table, as Explorer shows it.
std::string VersionText(const std::string& path, const wchar_t* name) {
  // GetFileVersionInfoSizeW returns 0 when there is no resource, which leaves the buffer empty and
  // makes the function return empty text.
  const std::wstring file = Widen(path);
  DWORD ignored = 0;
  std::vector<BYTE> info(GetFileVersionInfoSizeW(file.c_str(), &ignored));
  if (info.empty() || !GetFileVersionInfoW(file.c_str(), 0, info.size(), info.data())) return {};
  void* text = nullptr;
  UINT length = 0;
  // 0412 is the Korean language id and 04b0 is code page 1200 (UTF-16). A resource built for
  // another language or code page yields empty text here.
  const std::wstring key = std::wstring(L"\\StringFileInfo\\041204b0\\") + name;
  if (!VerQueryValueW(info.data(), key.c_str(), &text, &length) || !text) return {};
  return Narrow(static_cast<const wchar_t*>(text));
}

TEST(FileVersionTest, ReadsTheVersionResourceOfABuiltProgram) {
  Versions own = Read(ExecutablePath());
  EXPECT_EQ(own.minor, "18");
  EXPECT_EQ(own.full, "1.18.0.0");
  EXPECT_TRUE(own.log.empty());
  EXPECT_EQ(VersionText(ExecutablePath(), L"FileVersion"), "1.18.0.0");
  EXPECT_EQ(VersionText(ExecutablePath(), L"ProductVersion"), "1.18.0.0");
  EXPECT_EQ(VersionText(ExecutablePath(), L"ProductName"), "ZuCID");

  // The daemon carries the build's version.
  FileVersion expected;
  // The minor text expected for the daemon is derived from kVersion, so the test holds for any
  // build version.
  ASSERT_TRUE(ParseFileVersion(build::kVersion, &expected));
  Versions daemon = Read(ExecutableFolder() + "ZuCIDDaemon.exe");
  EXPECT_EQ(daemon.full, build::kVersion);
  EXPECT_EQ(daemon.minor, std::to_string(expected.minor));
  const std::string daemon_path = ExecutableFolder() + "ZuCIDDaemon.exe";
  EXPECT_EQ(VersionText(daemon_path, L"ProductVersion"), build::kVersion);
  EXPECT_EQ(VersionText(daemon_path, L"FileDescription"), "ZuCID 발신번호 알림 데몬");
}

#else

// Off Windows, these files hold only the word "program" and no resource. Reading them still gives
// the build's version.
TEST(FileVersionTest, OnTheHostOurProgramsCarryTheBuildsVersion) {
  FileVersion expected;
  ASSERT_TRUE(ParseFileVersion(build::kVersion, &expected));
  const auto folder = MakeTempFolder("file-version-host");
  for (const char* name : {"ZuCIDDaemon", "ZuCID_Update.exe"}) {
    WriteAll(folder / name, "program");
    Versions v = Read(Utf8(folder / name));
    EXPECT_EQ(v.full, build::kVersion) << name;
    EXPECT_EQ(v.minor, std::to_string(expected.minor)) << name;
  }
  // A name that does not exist gives empty text, even though it starts like the daemon's.
  EXPECT_EQ(Read(Utf8(folder / "ZuCIDDaemon.old")).full, "");  // not there
  std::filesystem::remove_all(folder);
}

#endif

}  // namespace
}  // namespace zucid
