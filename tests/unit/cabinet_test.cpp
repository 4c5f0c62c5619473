// Unpacking cabinets: the update packages' form. The cabinets are made at
// build time by gcab (tests/data/make_test_cabinets.cmake) beside this program.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cabinet.h"
#include "platform/paths.h"
#include "test_support.h"

namespace zucid {
namespace {

namespace fs = std::filesystem;
using testing::FolderWithSeparator;
using testing::MakeTempFolder;
using testing::ReadAll;
using testing::Utf8;
using testing::WriteAll;

// Builds the path from UTF-8 bytes through u8string, so non-ASCII names such as the Korean file
// name are not read in the local narrow code page.
fs::path FromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// ExecutableFolder returns UTF-8 text, so it goes through FromUtf8 before being joined with the
// fixture folder.
fs::path Fixture(const std::string& name) {
  return FromUtf8(ExecutableFolder()) / "cabinet_fixtures" / name;
}

// Expected content of the Korean-named entry: one mixed Korean and ASCII CRLF line repeated 200
// times, far larger than the other two entries.
std::string LongText() {
  std::string line = "가나다라 0123456789 the quick brown fox\r\n", all;
  for (int i = 0; i < 200; ++i) all += line;
  return all;
}

class CabinetTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder, removed in TearDown so unpacked files cannot carry
  // over into another test.
  void SetUp() override { dir_ = MakeTempFolder("cabinet"); }
  void TearDown() override { fs::remove_all(dir_); }

  // Checks the three entries of nested.cab by content, then counts regular files recursively so
  // that any extra file written under the target fails the test; folders are not counted.
  void ExpectNestedUnpacked(const fs::path& target) {
    EXPECT_EQ(ReadAll(target / "readme.txt"), "new readme\r\n");
    EXPECT_EQ(ReadAll(target / "sub" / "deeper" / FromUtf8("한글 파일.txt")), LongText());
    EXPECT_EQ(ReadAll(target / "ZuCIDDaemon.exe.uTmp"), "new daemon\r\n");
    size_t files = 0;
    // is_regular_file yields a bool, which adds as 0 or 1.
    for (auto& e : fs::recursive_directory_iterator(target)) files += e.is_regular_file();
    EXPECT_EQ(files, 3u);
  }

  fs::path dir_;
};

TEST_F(CabinetTest, UnpacksEveryEntryAtItsPathCreatingMissingFolders) {
  // The target itself is missing too, two levels deep; with and without the separator.
  for (bool trailing : {false, true}) {
    // Labels any failure with the pass it came from.
    SCOPED_TRACE(trailing);
    // Each pass uses a different parent, so the second pass also starts with every folder missing
    // instead of reusing the first pass's output.
    fs::path target = dir_ / (trailing ? "with" : "without") / "DuZODAruvU";
    std::string folder = trailing ? FolderWithSeparator(target) : Utf8(target);
    std::string error;
    ASSERT_TRUE(ExtractCabinet(Utf8(Fixture("nested.cab")), folder, &error)) << error;
    ExpectNestedUnpacked(target);
  }
}

// Every old file is longer than its replacement, so an overwrite that did not truncate would leave
// old trailing bytes and fail the content checks.
TEST_F(CabinetTest, OverwritesFilesThatExist) {
  fs::path target = dir_ / "app";
  fs::create_directories(target / "sub" / "deeper");
  WriteAll(target / "readme.txt", "an old readme, longer than the new one\r\n");
  WriteAll(target / "sub" / "deeper" / FromUtf8("한글 파일.txt"), "old");
  WriteAll(target / "ZuCIDDaemon.exe.uTmp", "old daemon, longer than the new one\r\n");
  // Clears the owner's write permission on readme.txt, so extraction must replace a read-only
  // file.
  fs::permissions(target / "readme.txt", fs::perms::owner_write, fs::perm_options::remove);

  std::string error;
  ASSERT_TRUE(ExtractCabinet(Utf8(Fixture("nested.cab")), Utf8(target), &error)) << error;
  ExpectNestedUnpacked(target);
}

// Each block written is reported with the entry's own name and size; the
// last report of an entry says all of it was written.
TEST_F(CabinetTest, ReportsProgressPerEntry) {
  // Per-entry record: number of reports, last position, last total, and whether every position was
  // strictly above the one before it.
  struct Seen {
    std::uint64_t calls = 0, last = 0, size = 0;
    bool grows = true;
  };
  std::map<std::string, Seen> seen;
  std::vector<std::string> order;
  std::string error;
  ASSERT_TRUE(ExtractCabinet(Utf8(Fixture("nested.cab")), Utf8(dir_ / "out"), &error,
                             [&](const std::string& name, std::uint64_t pos, std::uint64_t tot) {
                               Seen& s = seen[name];
                               // Records each name on its first report, so order holds the
                               // sequence in which entries were first reported.
                               if (s.calls++ == 0) order.push_back(name);
                               // Strict comparison: a repeated position breaks grows, and on the
                               // first report the position is compared with 0, so a zero position
                               // also breaks it.
                               s.grows = s.grows && pos > s.last;
                               s.last = pos;
                               s.size = tot;
                             }))
      << error;
  EXPECT_EQ(order, (std::vector<std::string>{"readme.txt", "한글 파일.txt", "ZuCIDDaemon.exe.uTmp"}));
  for (const auto& [name, s] : seen) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(s.grows);
    EXPECT_EQ(s.last, s.size);
  }
  // The total reported for the long entry must equal its real byte count.
  EXPECT_EQ(seen["한글 파일.txt"].size, LongText().size());

  // A callback that throws stops nothing.
  ASSERT_TRUE(ExtractCabinet(Utf8(Fixture("nested.cab")), Utf8(dir_ / "again"), &error,
                             [](const std::string&, std::uint64_t, std::uint64_t) {
                               // The exception must be swallowed: extraction still succeeds and
                               // every file is written.
                               throw std::runtime_error("ignored");
                             }))
      << error;
  ExpectNestedUnpacked(dir_ / "again");
}

TEST_F(CabinetTest, MissingOrDamagedCabinetFails) {
  const std::string good = ReadAll(Fixture("nested.cab"));
  // The truncation cases below need room to cut inside the data; the header-only case takes the
  // first 36 bytes.
  ASSERT_GT(good.size(), 200u);
  std::string bad_block = good;
  // Searching from offset 36 skips the header before looking for the block signature.
  size_t ck = bad_block.find("CK", 36);  // the first compressed block's signature
  ASSERT_NE(ck, std::string::npos);
  bad_block[ck] = 'X';

  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut in half", good.substr(0, good.size() / 2)},
      {"cut short of the last block's end", good.substr(0, good.size() - 8)},
      {"header only", good.substr(0, 36)},
      {"empty", ""},
      {"not a cabinet", std::string(400, 'x')},
      {"damaged block", bad_block},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path cab = dir_ / "bad.cab";
    WriteAll(cab, c.bytes);
    std::string error;
    // Each case must fail, and the error must name the cabinet file.
    EXPECT_FALSE(ExtractCabinet(Utf8(cab), Utf8(dir_ / "out"), &error));
    EXPECT_NE(error.find("bad.cab"), std::string::npos) << error;
  }

  std::string error;
  EXPECT_FALSE(ExtractCabinet(Utf8(dir_ / "missing.cab"), Utf8(dir_ / "missing-out"), &error));
  EXPECT_NE(error.find("missing.cab"), std::string::npos) << error;
  // A missing cabinet must fail before the target folder is created.
  EXPECT_FALSE(fs::exists(dir_ / "missing-out"));
}

// escape.cab holds "first.txt", then "pp\qq\escape.txt", whose name is
// rewritten in place into names that point elsewhere.
TEST_F(CabinetTest, EntryNamedOutsideTheTargetFailsBeforeAnythingIsWritten) {
  const std::string good = ReadAll(Fixture("escape.cab"));
  const std::string stored = "pp\\qq\\escape.txt";
  // The replacement names below are all 16 characters, the length of the stored name, so every
  // offset in the cabinet stays valid; the size assertion checks this.
  size_t at = good.find(stored);
  ASSERT_NE(at, std::string::npos);

  for (const char* name : {"..\\..\\escape.txt", "\\p\\qq\\escape.txt", "C:\\qq\\escape.txt",
                           "p/../../scap.txt", "p\\...\\escape.txt"}) {
    SCOPED_TRACE(name);
    std::string bytes = good;
    bytes.replace(at, stored.size(), name);
    ASSERT_EQ(bytes.size(), good.size());
    // A fresh work folder for each name, removed at the end, so output from one case cannot
    // satisfy another.
    fs::path work = dir_ / "w";
    fs::create_directories(work);
    fs::path cab = work / "escape.cab";
    WriteAll(cab, bytes);
    fs::path target = work / "a" / "b" / "target";

    std::string error;
    EXPECT_FALSE(ExtractCabinet(Utf8(cab), Utf8(target), &error));
    EXPECT_NE(error.find("unsafe entry name"), std::string::npos) << error;
    // Only the cabinet and folders may exist afterwards; since first.txt is a valid entry, this
    // shows every name is checked before any file is written.
    for (auto& e : fs::recursive_directory_iterator(work))
      EXPECT_TRUE(e.path() == cab || e.is_directory()) << Utf8(e.path());
    fs::remove_all(work);
  }

  // The unchanged cabinet unpacks.
  std::string error;
  // Left unchanged, the two-level backslash name unpacks into matching subfolders.
  ASSERT_TRUE(ExtractCabinet(Utf8(Fixture("escape.cab")), Utf8(dir_ / "t"), &error)) << error;
  EXPECT_EQ(ReadAll(dir_ / "t" / "pp" / "qq" / "escape.txt"), "escaped\r\n");
}

// Names split on both backslash and slash; nullopt is returned for empty, absolute,
// drive-relative, stream, dot or "..." components, empty components, trailing separators, trailing
// dot or space, and control characters, while a component merely starting with ".." is kept.
TEST(CabinetEntryComponentsTest, SplitsPlainNamesAndRefusesAnyOtherTarget) {
  using Parts = std::vector<std::string>;
  struct Case {
    const char* name;
    std::optional<Parts> parts;
  } cases[] = {
      {"readme.txt", Parts{"readme.txt"}},
      {"sub\\deeper\\한글 파일.txt", Parts{"sub", "deeper", "한글 파일.txt"}},
      {"sub/b.txt", Parts{"sub", "b.txt"}},
      {"ZuCIDDaemon.exe.uTmp", Parts{"ZuCIDDaemon.exe.uTmp"}},
      {"..hidden\\.x", Parts{"..hidden", ".x"}},
      {"", std::nullopt},
      {"..", std::nullopt},
      {"..\\a.txt", std::nullopt},
      {"a\\..\\..\\b.txt", std::nullopt},
      {"a/../b.txt", std::nullopt},
      {"\\a.txt", std::nullopt},
      {"/etc/a.txt", std::nullopt},
      {"C:\\a.txt", std::nullopt},
      {"C:a.txt", std::nullopt},
      {"a.txt:stream", std::nullopt},
      {"a\\\\b.txt", std::nullopt},
      {"a\\.\\b.txt", std::nullopt},
      {"sub\\", std::nullopt},
      {"...\\a.txt", std::nullopt},
      {"a\\b.txt. ", std::nullopt},
      {"a\tb.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CabinetEntryComponents(c.name), c.parts) << c.name;
  }
}

}  // namespace
}  // namespace zucid
