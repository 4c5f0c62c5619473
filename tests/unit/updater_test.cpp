// The updater's work without its window: the naming rules of update entries,
// the ini component and the error log, the replacement pass with files held
// by running programs (a stand-in system), the version check and the signed
// package download against the stand-in update server, and the whole run.
// The packages are made and signed with the test key at build time
// (tests/data/make_update_packages.cmake).
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "build_config.h"
#include "platform/main_loop.h"
#include "platform/paths.h"
#include "platform/update_manifest.h"
#include "test_support.h"
#include "tools/update_server/stand_in_update_server.h"
#include "updater/file_names.h"
#include "updater/hand_off.h"
#include "updater/instance_guard.h"
#include "updater/ini_info.h"
#include "updater/main_form.h"
#include "updater/updater_system.h"

namespace zucid {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FolderWithSeparator;
using testing::MakeTempFolder;
using testing::ReadAll;
using testing::Utf8;
using testing::WriteAll;
using tools::StandInUpdateServer;
using Lines = std::vector<std::string>;

// SkipWithoutTheTestKey compares the build's configured update public key with this text character
// for character; any other key makes the signed-package tests skip instead of failing on signature
// checks.
constexpr char kTestKey[] =
    "04bd81b9c8020acb05f687e03947b9d6fa6ca3f479833827a432a7e8cf387016f37ca8734ad9f50703f917f76496b9"
    "f1ca3fbc76e65e3ece573f775c292bf26f59";

// Builds the path from a u8string so the bytes are read as UTF-8 and not in the narrow system
// encoding, which on Windows would be the code page and would garble non-ASCII names.
fs::path FromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// The packages and their signatures are looked up beside the test executable, so the tests do not
// depend on the working directory.
fs::path Fixture(const std::string& name) {
  return FromUtf8(ExecutableFolder()) / "update_fixtures" / name;
}

// Reads "<package>.sig" and drops any trailing CR and LF, so the text can be placed on a
// "#signature=" line that SignedManifest ends with its own CRLF without a doubled break.
std::string Signature(const std::string& package) {
  std::string sig = ReadAll(Fixture(package + ".sig"));
  while (!sig.empty() && (sig.back() == '\n' || sig.back() == '\r')) sig.pop_back();
  return sig;
}

// Exact whole-line match only; a line that merely contains or starts with the text does not count,
// which is why prefixes are checked with CountStarting.
bool Has(const Lines& lines, const std::string& line) {
  for (const auto& l : lines) {
    if (l == line) return true;
  }
  return false;
}

size_t CountStarting(const Lines& lines, const std::string& prefix) {
  size_t n = 0;
  // rfind(prefix, 0) can only find a match at position 0, so this is a starts-with test; an empty
  // prefix counts every line.
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

// The error log's entries in file order; the Windows build writes UTF-16.
std::vector<std::pair<std::string, std::string>> LogEntries(const fs::path& file) {
  // Decodes the error log to UTF-8 and splits it into (section, Log value) pairs in file order.
  std::string raw = ReadAll(file);
  std::string text;
  // A leading FF FE byte pair marks UTF-16 little-endian; without it the bytes are taken as UTF-8
  // already (see the else branch).
  if (raw.size() >= 2 && raw[0] == '\xFF' && raw[1] == '\xFE') {
    // Steps one 16-bit unit at a time after the two mark bytes; a final odd byte is not read
    // because i + 1 must stay inside the data.
    for (size_t i = 2; i + 1 < raw.size(); i += 2) {
      // Little-endian: the first byte is the low half, e.g. bytes 00 AC give 0xAC00.
      unsigned c = static_cast<unsigned char>(raw[i]) | static_cast<unsigned char>(raw[i + 1]) << 8;
      // A high surrogate (D800 to DBFF) with two more bytes available is joined with the next
      // unit; e.g. D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i skips the
      // extra unit.
      if (c >= 0xD800 && c < 0xDC00 && i + 3 < raw.size()) {
        unsigned low = static_cast<unsigned char>(raw[i + 2]) |
                       static_cast<unsigned char>(raw[i + 3]) << 8;
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
      // Standard UTF-8 by range: one byte below 0x80, two below 0x800, three below 0x10000, four
      // above.
      if (c < 0x80) {
        text += static_cast<char>(c);
      } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | c >> 6);
        text += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        // Three-byte form, e.g. U+AC00 becomes 0xE0|0xA = EA, 0x80|(0x2B0 & 0x3F) = B0, 0x80|0 =
        // 80, giving EA B0 80.
        text += static_cast<char>(0xE0 | c >> 12);
        text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        text += static_cast<char>(0xF0 | c >> 18);
        text += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
  } else {
    text = raw;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  size_t at = 0;
  // Splits on LF; a last line without a trailing LF is still taken because end == npos moves `at`
  // to the end.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // A bracketed line longer than two characters opens a new entry named by its section, with an
    // empty value until a Log line follows.
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      entries.emplace_back(line.substr(1, line.size() - 2), "");
    } else if (line.rfind("Log=", 0) == 0 && !entries.empty()) {
      entries.back().second = line.substr(4);
    }
  }
  return entries;
}

// Keeps only the Log values in order, for checks that do not care about the time stamps naming the
// sections.
Lines Values(const std::vector<std::pair<std::string, std::string>>& entries) {
  Lines v;
  for (const auto& e : entries) v.push_back(e.second);
  return v;
}

// InstalledName removes every ".uTmp" as written, case-sensitive: "file.uTmp.uTmp" becomes "file"
// and "a.uTmpb.uTmp" becomes "ab", while "c.UTMP" stays as is.
TEST(UpdateFileNamesTest, InstalledNameAndTheExecutableRule) {
  struct Case {
    const char* entry;
    const char* installed;
    bool executable;
  } cases[] = {
      {"ZuCIDDaemon.exe.uTmp", "ZuCIDDaemon.exe", true},
      {"b.dll.uTmp", "b.dll", false},
      {"file.uTmp.uTmp", "file", false},
      {"c.UTMP", "c.UTMP", false},  // the suffix counts only as written
      {"a.uTmpb.uTmp", "ab", false},
      {"ZuCIDDaemon.exe.config", "ZuCIDDaemon.exe.config", true},
      {"setup.EXE", "setup.EXE", true},
      {"notes.exercise.txt", "notes.exercise.txt", true},  // ".EXE" anywhere
      {"plain.ex", "plain.ex", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(InstalledName(c.entry), c.installed);
    // The executable rule is applied to the installed name, not the entry; the cases show ".exe"
    // matched without regard to case anywhere in the name, so "ZuCIDDaemon.exe.config" and
    // "notes.exercise.txt" count.
    EXPECT_EQ(IsExecutableEntry(InstalledName(c.entry)), c.executable);
  }
}

// A fresh TIniInfo reads "Default.Ini" in the program's own folder and starts in read mode.
TEST(IniInfoTest, StartsBesideTheProgram) {
  TIniInfo ini;
  EXPECT_EQ(ini.FileName(), "Default.Ini");
  EXPECT_EQ(ini.FilePath(), ExecutableFolder());
  EXPECT_EQ(ini.IniCommand(), TIniCommand::IniRead);
}

TEST(IniInfoTest, ReadingAMissingKeyWritesItsDefault) {
  fs::path dir = MakeTempFolder("ini-info");
  TIniInfo ini;
  ini.SetFilePath(FolderWithSeparator(dir));
  ini.SetFileName("Config.Ini");

  // The first read of a missing key returns the default and also stores it, which the next read
  // with a different default shows.
  EXPECT_EQ(ini.ReadString("S", "K", "d"), "d");
  EXPECT_EQ(ini.IniValue(), "d");
  EXPECT_EQ(ini.ReadString("S", "K", "other"), "d");  // now it is there

  // A non-ASCII value must round-trip unchanged through write and read.
  ASSERT_TRUE(ini.WriteString("S", "Name", "업데이트"));
  const std::string before = ReadAll(dir / "Config.Ini");
  EXPECT_EQ(ini.ReadString("S", "Name", "x"), "업데이트");
  EXPECT_EQ(ini.ReturnValue(), "업데이트");
  // Reading a key that exists must not rewrite the file; the bytes are compared before and after.
  EXPECT_EQ(ReadAll(dir / "Config.Ini"), before);  // an existing key is only read

  // Nothing is created where the folder is missing.
  ini.SetFilePath(FolderWithSeparator(dir / "missing"));
  // With the folder missing, writing fails, reading falls back to the default, ReadSValue reports
  // false, and the folder is never created.
  EXPECT_FALSE(ini.WriteString("S", "K", "v"));
  EXPECT_EQ(ini.ReadString("S", "K", "fallback"), "fallback");
  EXPECT_FALSE(ini.ReadSValue("fallback"));
  EXPECT_FALSE(fs::exists(dir / "missing"));
  // The test made this folder itself (no fixture), so it removes it.
  fs::remove_all(dir);
}

// The machine as the tests want it: versions by file name, files that stay
// in use until their program is ended (or for ever), a clock that moves only
// when the updater sleeps, programs that are recorded instead of started.
class FakeSystem : public RealUpdaterSystem {
 public:
  // Versions are keyed by file name alone, so the folder in the path does not matter; an unknown
  // name gives -1, which CheckVersion reports as the file missing.
  int FileVersionNo(const std::string& path) override {
    auto it = versions.find(FileNameOf(path));
    return it == versions.end() ? -1 : it->second;
  }
  // Every attempt is recorded by target name before the outcome is decided; a locked or stuck
  // target fails without touching the disk, any other goes through the real move.
  bool MoveFile(const std::string& from, const std::string& to) override {
    moves.push_back(FileNameOf(to));
    if (locked.count(FileNameOf(to)) || stuck.count(FileNameOf(to))) return false;
    return RealUpdaterSystem::MoveFile(from, to);
  }
  // Ending a program unlocks its file, so the next move onto it succeeds; the result is true only
  // when the name was locked, and stuck files are never released.
  bool KillTask(const std::string& exe_name) override {
    kills.push_back(exe_name);
    return locked.erase(exe_name) > 0;
  }
  // Records the process id and the limit in milliseconds, and reports the process as already ended
  // without calling the pump.
  ProcessWait WaitForProcess(unsigned long pid, std::chrono::milliseconds limit,
                             const std::function<void()>&) override {
    waits.emplace_back(pid, limit.count());
    return ProcessWait::kEnded;
  }
  // Records "path|params" instead of starting anything; the tests compare these strings.
  bool StartProgram(const std::string& path, const std::string& params) override {
    started.push_back(path + "|" + params);
    return true;
  }
  // Sleeping only moves the steady clock by the requested time, so time limits measured with
  // SteadyNow, such as the 60-second give-up, pass without real waiting.
  void Sleep(int ms) override {
    sleeps.push_back(ms);
    steady += std::chrono::milliseconds(ms);
  }
  std::chrono::steady_clock::time_point SteadyNow() override { return steady; }
  // Each reading returns the current time and then moves it on by clock_step_ms; with the default
  // 1 ms, two readings in a row differ by 1 ms, and a step of 0 freezes the clock.
  LocalDateTime Now() override {
    LocalDateTime t = time;
    time.millisecond += clock_step_ms;
    return t;
  }

  std::map<std::string, int> versions;
  std::set<std::string> locked;  // in use until KillTask ends their program
  std::set<std::string> stuck;   // in use for good
  Lines moves, kills, started;
  std::vector<std::pair<unsigned long, long long>> waits;
  std::vector<int> sleeps;
  std::chrono::steady_clock::time_point steady{};
  // The starting reading of the clock; the log file name in LogFile and the entry stamps in the
  // error-log test follow from it.
  LocalDateTime time{2026, 3, 14, 9, 26, 53, 100};
  int clock_step_ms = 1;
};

// Counts the form's notifications and keeps the texts it shows, so tests can see them without a
// window.
class RecordingView : public UpdaterView {
 public:
  void StatusChanged() override { ++status_changes; }
  void ProgressChanged() override { ++progress_changes; }
  void Repaint() override { ++repaints; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }

  int status_changes = 0, progress_changes = 0, repaints = 0;
  Lines messages;
};

class UpdaterTest : public ::testing::Test {
 protected:
  // app_ holds the installed program; the server folder mirrors the Update/ZuCID paths that the
  // server answers from.
  void SetUp() override {
    dir_ = MakeTempFolder("updater");
    app_ = dir_ / "app";
    fs::create_directories(app_);
    fs::create_directories(dir_ / "server" / "Update/ZuCID/AutoUpdate");
    fs::create_directories(dir_ / "server" / "Update/ZuCID/_ExeFile");
    server_ = std::make_unique<StandInUpdateServer>(Utf8(dir_ / "server"));
    loop_ = MainLoop::Create();
    // The installed versions that manifests are compared against: updater 1, daemon 18, so
    // "#version=19" is newer for the daemon.
    system_.versions = {{"ZuCID_Update.exe", 1}, {"ZuCIDDaemon.exe", 18}};
    WriteAll(app_ / "ZuCIDDaemon.exe", "old daemon\r\n");
    WriteAll(app_ / "ZuCID_Update.exe", "old updater\r\n");
    MakeForm({});
  }

  // The form is dropped while the loop and server it was given still exist; only then is the loop
  // shut down and the folder removed.
  void TearDown() override {
    form_.reset();
    server_.reset();
    loop_->Shutdown();
    fs::remove_all(dir_);
  }

  // param1 is the updater's first parameter; the run tests show a plain number there is taken as a
  // process id to wait for.
  void MakeForm(const std::string& param1, int special_mode = 0) {
    UpdaterConfig c;
    c.program_folder = FolderWithSeparator(app_);
    c.self_path = Utf8(app_ / "ZuCID_Update.exe");
    c.base_url = server_->base_url();
    c.param1 = param1;
    c.special_mode = special_mode;
    // The old form is destroyed before the new one is built on the same loop, view and system.
    form_.reset();
    form_ = std::make_unique<TfmMain>(*loop_, view_, system_, c);
    // FormCreate puts the first "please wait" line into Memo1, which
    // WorkStartsOnceAfterTheFirstShow checks.
    form_->FormCreate();
  }

  void Serve(const std::string& path, const std::string& bytes) {
    // Paths start with '/'; dropping it keeps the join under the server folder, since appending an
    // absolute path would replace the whole path.
    WriteAll(dir_ / "server" / path.substr(1), bytes);
  }
  void ServeDaemonPackage(const std::string& cab, const std::string& manifest) {
    Serve(kDaemonManifestPath, manifest);
    Serve(kDaemonPackagePath, cab);
  }
  std::string SignedManifest(int version, const std::string& package) {
    // Both lines end in CRLF, the form the manifest reader accepts.
    return "#version=" + std::to_string(version) + "\r\n#signature=" + Signature(package) + "\r\n";
  }

  // The daily log lives under UpdateErrLog and is named from the fake clock's day.
  fs::path LogFile() const { return app_ / "UpdateErrLog" / "20260314_ZuCIDUpdate.Log"; }
  Lines Logged() const { return Values(LogEntries(LogFile())); }
  // Joined as a string with the separator, the same way the form writes paths into its lines.
  std::string App(const std::string& name) const { return FolderWithSeparator(app_) + name; }

  // The folder a package unpacks into, filled by hand.
  fs::path WorkFolder(const std::map<std::string, std::string>& files) {
    // The same folder name a daemon package unpacks into; names with subfolders create them, so
    // tests can check that the folders are flattened.
    fs::path work = app_ / "DuZODAruvU";
    for (const auto& [name, bytes] : files) {
      fs::create_directories((work / FromUtf8(name)).parent_path());
      WriteAll(work / FromUtf8(name), bytes);
    }
    return work;
  }

  void SkipWithoutTheTestKey() {
    if (std::string(build::kUpdatePublicKey) != kTestKey)
      GTEST_SKIP() << "configure with -DZUCID_UPDATE_PUBLIC_KEY=<tests/data/update_keys/test_public.hex>";
  }

  fs::path dir_, app_;
  std::unique_ptr<StandInUpdateServer> server_;
  std::unique_ptr<MainLoop> loop_;
  FakeSystem system_;
  RecordingView view_;
  std::unique_ptr<TfmMain> form_;
};

// The log folder does not exist until the first message is written.
TEST_F(UpdaterTest, ErrorLogKeepsOneSectionPerMillisecondInADailyFile) {
  ASSERT_FALSE(fs::exists(app_ / "UpdateErrLog"));
  // Each call reads the clock twice, the day for the file name and the time for the entry, so the
  // first entry is .101 and the second .103.
  form_->WriteErrLog("업데이트 적용 실패 1 - a.dll");
  form_->WriteErrLog("second");
  // The day and the time are two readings: 09:26:53.100 names the file, .101 the entry.
  EXPECT_EQ(LogEntries(LogFile()),
            (std::vector<std::pair<std::string, std::string>>{
                {"2026-03-14 09:26:53.101", "업데이트 적용 실패 1 - a.dll"},
                {"2026-03-14 09:26:53.103", "second"}}));
  // After writing, MainConfig points at the program folder and the daily log name.
  EXPECT_EQ(form_->MainConfig.FilePath(), FolderWithSeparator(app_));
  EXPECT_EQ(form_->MainConfig.FileName(), "20260314_ZuCIDUpdate.Log");

  // Within one millisecond the later message replaces the earlier.
  system_.clock_step_ms = 0;
  // The clock now stands at .104 after the four readings above; second 59 gives a section distinct
  // from the first two.
  system_.time.second = 59;
  form_->WriteErrLog("first of two");
  form_->WriteErrLog("last of two");
  auto entries = LogEntries(LogFile());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2], std::make_pair(std::string("2026-03-14 09:26:59.104"),
                                       std::string("last of two")));
}

TEST_F(UpdaterTest, AppliesEveryFileToTheProgramFolderWithoutItsFolders) {
  fs::path work = WorkFolder({{"a.dll", "a"},
                              {"x/b.dll.uTmp", "b"},
                              {"x/y/file.uTmp.uTmp", "f"},
                              {"c.UTMP", "c"}});
  // Files in subfolders of the work folder land directly in the program folder, with ".uTmp"
  // removed.
  form_->ApplyNewFiles(Utf8(work));

  EXPECT_EQ(ReadAll(app_ / "a.dll"), "a");
  EXPECT_EQ(ReadAll(app_ / "b.dll"), "b");
  EXPECT_EQ(ReadAll(app_ / "file"), "f");
  EXPECT_EQ(ReadAll(app_ / "c.UTMP"), "c");
  EXPECT_FALSE(fs::exists(app_ / "x"));
  for (const char* name : {"a.dll", "b.dll", "file", "c.UTMP"}) {
    EXPECT_TRUE(Has(form_->Memo1, std::string("업데이트 적용 중 - ") + name)) << name;
    EXPECT_TRUE(Has(form_->Memo1, std::string("업데이트 적용 완료 1 - ") + name)) << name;
  }
  // Nothing was in use, so no program was ended.
  EXPECT_TRUE(system_.kills.empty());
  EXPECT_FALSE(form_->bUpdateErr);
  EXPECT_FALSE(fs::exists(app_ / "UpdateErrLog"));  // nothing went wrong
  // lbMsg mirrors the last line written to Memo1.
  EXPECT_EQ(form_->lbMsg, form_->Memo1.back());
}

TEST_F(UpdaterTest, DaemonInUseIsEndedAndReplacedOnTheSecondTry) {
  fs::path work = WorkFolder({{"ZuCIDDaemon.exe.uTmp", "new daemon\r\n"}});
  // The first move fails, the kill unlocks the file, and the second attempt succeeds.
  system_.locked = {"ZuCIDDaemon.exe"};
  // The source path as the form writes it into its line before the retry move.
  const std::string source = Utf8(work) + kPathSeparator + "ZuCIDDaemon.exe.uTmp";
  form_->ApplyNewFiles(Utf8(work));

  const Lines expected = {"업데이트 적용 중 - ZuCIDDaemon.exe",
                          "업데이트 적용 실패 1 - ZuCIDDaemon.exe",
                          "업데이트 적용 재시도 1 - ZuCIDDaemon.exe",
                          "업데이트 적용 재시도 중 2 - ZuCIDDaemon.exe",
                          source + "  " + App("ZuCIDDaemon.exe"),
                          "업데이트 재시도 완료 2 - ZuCIDDaemon.exe"};
  // Only the tail of Memo1 is compared; earlier lines belong to other steps.
  EXPECT_EQ(Lines(form_->Memo1.end() - expected.size(), form_->Memo1.end()), expected);
  // The logged completion text has a double space before the counter, unlike the Memo1 line, so
  // both are checked literally.
  EXPECT_EQ(Logged(), (Lines{"업데이트 적용 실패 1 - ZuCIDDaemon.exe",
                             "업데이트 적용 재시도 1 - ZuCIDDaemon.exe",
                             "업데이트 적용 재시도 중 2 - ZuCIDDaemon.exe",
                             "업데이트 재시도 완료  2 - ZuCIDDaemon.exe"}));
  EXPECT_EQ(system_.kills, Lines{"ZuCIDDaemon.exe"});
  // One pause after the failed first attempt and a longer one before the retry.
  EXPECT_EQ(system_.sleeps, (std::vector<int>{100, 200}));
  EXPECT_EQ(ReadAll(app_ / "ZuCIDDaemon.exe"), "new daemon\r\n");
  // The entry was moved, not copied, so it is gone from the work folder.
  EXPECT_FALSE(fs::exists(FromUtf8(source)));
}

// A file that is not executable and stays in use is tried twice with no program ended, then marked
// as an update error.
TEST_F(UpdaterTest, FileThatStaysInUseIsReportedAndMarked) {
  fs::path work = WorkFolder({{"readme.txt", "new"}});
  WriteAll(app_ / "readme.txt", "old");
  system_.stuck = {"readme.txt"};
  form_->ApplyNewFiles(Utf8(work));

  EXPECT_TRUE(form_->bUpdateErr);
  EXPECT_EQ(form_->Memo1.back(), "업데이트 적용 실패 2 - readme.txt");
  EXPECT_EQ(Logged(), (Lines{"업데이트 적용 실패 1 - readme.txt", "업데이트 적용 재시도 1 - readme.txt",
                             "업데이트 적용 실패 2 - readme.txt"}));
  // Exactly two attempts, both onto readme.txt.
  EXPECT_EQ(system_.moves, (Lines{"readme.txt", "readme.txt"}));
  EXPECT_EQ(ReadAll(app_ / "readme.txt"), "old");
}

TEST_F(UpdaterTest, ExecutableThatStaysInUseIsLeftAloneAfterAMinute) {
  fs::path work = WorkFolder({{"ZuCIDDaemon.exe.uTmp", "new daemon\r\n"}});
  system_.stuck = {"ZuCIDDaemon.exe"};
  // A task posted before the pass shows whether the loop kept pumping messages during the retries.
  bool pumped = false;
  loop_->Post([&] { pumped = true; });
  form_->ApplyNewFiles(Utf8(work));

  // About every 2 s (201 × 10 ms) from counter 2 on, until 60 s have passed.
  EXPECT_EQ(CountStarting(form_->Memo1, "업데이트 재시도 실패 "), 31u);  // 2 to 32
  EXPECT_EQ(form_->Memo1[form_->Memo1.size() - 2], "업데이트 재시도 실패 32 - ZuCIDDaemon.exe");
  EXPECT_EQ(form_->Memo1.back(),
            "업데이트 적용 포기 - ZuCIDDaemon.exe (60초 동안 사용 중, 기존 파일 유지)");
  EXPECT_EQ(Logged().back(), form_->Memo1.back());
  EXPECT_TRUE(Has(Logged(), "업데이트 재시도 실패  32 - ZuCIDDaemon.exe"));
  EXPECT_TRUE(pumped);  // the window kept getting its messages
  // The daemon is ended only once, before the retry loop starts.
  EXPECT_EQ(system_.kills, Lines{"ZuCIDDaemon.exe"});  // not again inside the loop
  // Giving up on a busy executable keeps the old file without marking an update error.
  EXPECT_FALSE(form_->bUpdateErr);
  EXPECT_EQ(ReadAll(app_ / "ZuCIDDaemon.exe"), "old daemon\r\n");
  // The new file stays in the work folder.
  EXPECT_TRUE(fs::exists(work / "ZuCIDDaemon.exe.uTmp"));
}

// The updater's own file is skipped even inside a subfolder and written with different case, with
// no move and no kill.
TEST_F(UpdaterTest, TheRunningUpdatersOwnFileIsSkipped) {
  fs::path work = WorkFolder({{"ZuCID_Update/zucid_update.EXE", "new updater"}});
  form_->ApplyNewFiles(Utf8(work));
  EXPECT_EQ(form_->Memo1.back(), "업데이트 건너뜀 (실행 중인 업데이트 프로그램) - zucid_update.EXE");
  EXPECT_TRUE(system_.moves.empty());
  EXPECT_TRUE(system_.kills.empty());
  EXPECT_EQ(ReadAll(app_ / "ZuCID_Update.exe"), "old updater\r\n");
}

// Each case rebuilds the server folder and clears the log; the version case shows leading spaces
// and tabs are accepted, "#VERSION" is not, and only the last version line decides.
TEST_F(UpdaterTest, CheckVersionReadsTheManifestAgainstTheInstalledFile) {
  struct Case {
    const char* what;
    const char* name;
    int daemon_version;  // -1: no daemon file
    const char* manifest;  // null: none on the server
    bool newer;
    Lines lines;  // after "<name> 업데이트 체크중.."
    Lines logged;
  } cases[] = {
      {"newer daemon", "DuZODAruvU", 18, "#version=19\r\n", true,
       {"DuZODAruvU 현재 버전: 18", "DuZODAruvU 업데이트 버전: 19", "DuZODAruvU 업데이트 준비중"},
       {}},
      {"every version line shows, the last counts", "DuZODAruvU", 18,
       " #version=20\r\n#VERSION=30\n\t#version=18 \r\n", false,
       {"DuZODAruvU 현재 버전: 18", "DuZODAruvU 업데이트 버전: 20", "DuZODAruvU 업데이트 버전: 18",
        "DuZODAruvU 최신버전 사용중"},
       {}},
      {"no daemon installed", "DuZODAruvU", -1, "#version=19", false,
       {"DuZODAruvU 현재 버전: -1", "DuZODAruvU 업데이트 버전: 19",
        "DuZODAruvU 파일 없음. 업데이트 할 수 없습니다."},
       {"DuZODAruvU 파일 없음. 업데이트 할 수 없습니다."}},
      {"the updater compares its own file", "ZuCID_Update", 18, "#version=2", true,
       {"ZuCID_Update 현재 버전: 1", "ZuCID_Update 업데이트 버전: 2", "ZuCID_Update 업데이트 준비중"},
       {}},
      {"no manifest", "DuZODAruvU", 18, nullptr, false,
       {"DuZODAruvU 현재 버전: 18", "통신 실패! 에러 코드: 404", "[ERROR] HTTP.ResultCode 404"},
       {"통신 실패! 에러 코드: 404", "[ERROR] HTTP.ResultCode 404"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app_ / "UpdateErrLog");
    fs::remove_all(dir_ / "server" / "Update");
    fs::create_directories(dir_ / "server" / "Update/ZuCID/AutoUpdate");
    fs::create_directories(dir_ / "server" / "Update/ZuCID/_ExeFile");
    // The name picks which manifest is served: the daemon's or the updater's.
    const bool daemon = std::string(c.name) == "DuZODAruvU";
    const char* path = daemon ? kDaemonManifestPath : kUpdaterManifestPath;
    if (c.manifest) Serve(path, c.manifest);
    // -1 makes FakeSystem report the daemon file missing; the updater case uses its own fixture
    // version 1 whatever this is.
    system_.versions["ZuCIDDaemon.exe"] = c.daemon_version;
    system_.sleeps.clear();
    form_->Memo1.clear();

    EXPECT_EQ(form_->CheckVersion(c.name, server_->base_url() + path), c.newer);
    Lines expected = {std::string(c.name) + " 업데이트 체크중.."};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(form_->Memo1, expected);
    // The log is compared only when a message created it; otherwise nothing must have been logged.
    EXPECT_EQ(fs::exists(LogFile()) ? Logged() : Lines{}, c.logged);
    // The 2000 ms pause happens only when the manifest was read and the daemon file is missing.
    EXPECT_EQ(system_.sleeps, c.daemon_version < 0 && c.manifest ? std::vector<int>{2000}
                                                                 : std::vector<int>{});
  }

  // The server now drops the connection, so the request throws and the third line carries the
  // exception text.
  server_->SetMode(StandInUpdateServer::Mode::kHangUp);
  form_->Memo1.clear();
  EXPECT_FALSE(form_->CheckVersion("DuZODAruvU", server_->base_url() + kDaemonManifestPath));
  ASSERT_EQ(form_->Memo1.size(), 3u);
  EXPECT_EQ(form_->Memo1[2].rfind("[ERROR] HTTPMethod Exception ", 0), 0u) << form_->Memo1[2];
}

TEST_F(UpdaterTest, SignedDaemonPackageIsUnpackedAndApplied) {
  SkipWithoutTheTestKey();
  // The manifest's signature belongs to this very package, so verification should pass.
  ServeDaemonPackage(ReadAll(Fixture("daemon.cab")), SignedManifest(19, "daemon.cab"));
  const std::string url = server_->base_url() + kDaemonPackagePath;
  // The manifest is checked first, as the updater's own run does before downloading.
  ASSERT_TRUE(form_->CheckVersion("DuZODAruvU", server_->base_url() + kDaemonManifestPath));
  form_->DownloadAndApply("DuZODAruvU", url, "DuZODAruvU.cab");

  EXPECT_EQ(ReadAll(app_ / "ZuCIDDaemon.exe"), "new daemon\r\n");
  EXPECT_EQ(ReadAll(app_ / "readme.txt"), "new readme\r\n");
  // helper.dll is 16 blocks of 4096 bytes, 65536 in all, so the unpack must handle data spanning
  // many blocks.
  EXPECT_EQ(fs::file_size(app_ / "helper.dll"), 16u * 4096u);
  // The package carries an updater too, but the running updater's file is left as it was.
  EXPECT_EQ(ReadAll(app_ / "ZuCID_Update.exe"), "old updater\r\n");  // the running one stays
  EXPECT_FALSE(fs::exists(app_ / "ZuCIDDaemon" / "DuZODAruvU.cab"));
  // The order of requests: the manifest, a HEAD of the package, then the package itself.
  EXPECT_EQ(server_->RequestsWithMethod(),
            (Lines{std::string("GET ") + kDaemonManifestPath, std::string("HEAD ") + kDaemonPackagePath,
                   std::string("GET ") + kDaemonPackagePath}));

  // Each entry is announced once, when its first block is written.
  for (const char* entry : {"ZuCIDDaemon.exe.uTmp", "readme.txt", "helper.dll.uTmp", "ZuCID_Update.exe"})
    EXPECT_EQ(CountStarting(form_->Memo1, std::string("압축해제 중 - ") + entry), 1u) << entry;
  // Exactly four entry lines in all, one per file in the package.
  EXPECT_EQ(CountStarting(form_->Memo1, "압축해제 중 - "), 4u);
  for (const char* line : {"DuZODAruvU 압축파일 다운로드 완료!", "DuZODAruvU 압축해제 진행중",
                           "DuZODAruvU 압축해제 완료", "신규파일 적용중"})
    EXPECT_TRUE(Has(form_->Memo1, line)) << line;
  // Every file went in on the first pass, so no second pass runs.
  EXPECT_FALSE(Has(form_->Memo1, "신규파일 재적용중"));
  EXPECT_EQ(form_->Memo1.back(), "신규파일 적용완료");
  EXPECT_EQ(form_->ProgressMax, 100);
  EXPECT_EQ(form_->ProgressPosition, 100);
  // DownloadAndApply alone neither restarts nor ends the loop nor starts the daemon.
  EXPECT_FALSE(form_->bRestart);
  EXPECT_FALSE(loop_->IsQuitting());
  EXPECT_TRUE(system_.started.empty());
}

TEST_F(UpdaterTest, PackageTheReleaseDidNotSignIsNeitherSavedNorUnpacked) {
  SkipWithoutTheTestKey();
  std::string changed = ReadAll(Fixture("daemon.cab"));
  // Flips one bit of the middle byte, so the data no longer matches its signature.
  changed[changed.size() / 2] ^= 0x20;
  struct Case {
    const char* what;
    std::string cab, manifest;
  } cases[] = {
      {"changed after signing", changed, SignedManifest(19, "daemon.cab")},
      {"another package's signature", ReadAll(Fixture("daemon.cab")), SignedManifest(19, "updater.cab")},
      {"no signature line", ReadAll(Fixture("daemon.cab")), "#version=19\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The log is cleared per case so each case's logged lines can be compared on their own.
    fs::remove_all(app_ / "UpdateErrLog");
    ServeDaemonPackage(c.cab, c.manifest);
    ASSERT_TRUE(form_->CheckVersion("DuZODAruvU", server_->base_url() + kDaemonManifestPath));
    form_->DownloadAndApply("DuZODAruvU", server_->base_url() + kDaemonPackagePath, "DuZODAruvU.cab");

    const std::string last = form_->Memo1.back();
    // The failure line starts with the package name and carries a reason after it, checked by the
    // size comparison below.
    EXPECT_EQ(last.rfind("[ERROR] 서명 확인 실패 DuZODAruvU.cab ", 0), 0u) << last;
    EXPECT_GT(last.size(), std::string("[ERROR] 서명 확인 실패 DuZODAruvU.cab ").size());
    EXPECT_EQ(Logged(), Lines{last});
    // Nothing is saved, nothing is unpacked and the installed daemon is untouched.
    EXPECT_FALSE(fs::exists(app_ / "ZuCIDDaemon" / "DuZODAruvU.cab"));
    EXPECT_FALSE(fs::exists(app_ / "DuZODAruvU"));
    EXPECT_EQ(ReadAll(app_ / "ZuCIDDaemon.exe"), "old daemon\r\n");
    EXPECT_FALSE(Has(form_->Memo1, "신규파일 적용중"));
  }
}

// No manifest check first; the package itself answers 404.
TEST_F(UpdaterTest, FailedDownloadSavesNothing) {
  Serve(kDaemonManifestPath, "#version=19");
  form_->DownloadAndApply("DuZODAruvU", server_->base_url() + kDaemonPackagePath, "DuZODAruvU.cab");
  EXPECT_EQ(form_->Memo1.back(), "[ERROR] IdHTTP1 Exception DuZODAruvU.cab HTTP/1.1 404 Not Found");
  EXPECT_EQ(Logged(), Lines{form_->Memo1.back()});
  EXPECT_FALSE(fs::exists(app_ / "ZuCIDDaemon" / "DuZODAruvU.cab"));
  EXPECT_FALSE(fs::exists(app_ / "DuZODAruvU"));
}

TEST_F(UpdaterTest, FileStillInUseGetsASecondPass) {
  SkipWithoutTheTestKey();
  ServeDaemonPackage(ReadAll(Fixture("daemon.cab")), SignedManifest(19, "daemon.cab"));
  // readme.txt fails on the first pass and again on the second.
  system_.stuck = {"readme.txt"};
  ASSERT_TRUE(form_->CheckVersion("DuZODAruvU", server_->base_url() + kDaemonManifestPath));
  form_->DownloadAndApply("DuZODAruvU", server_->base_url() + kDaemonPackagePath, "DuZODAruvU.cab");
  EXPECT_TRUE(Has(form_->Memo1, "신규파일 재적용중"));
  // One "failed 2" line per pass.
  EXPECT_EQ(CountStarting(form_->Memo1, "업데이트 적용 실패 2 - readme.txt"), 2u);
  // Only what is left meets the second pass.
  EXPECT_EQ(CountStarting(form_->Memo1, "업데이트 적용 중 - ZuCIDDaemon.exe"), 1u);
  EXPECT_EQ(form_->Memo1.back(), "신규파일 적용완료");
}

TEST_F(UpdaterTest, NewUpdaterIsLeftInItsFolderAndTheDaemonStarted) {
  SkipWithoutTheTestKey();
  Serve(kUpdaterManifestPath, SignedManifest(2, "updater.cab"));
  Serve(kUpdaterPackagePath, ReadAll(Fixture("updater.cab")));
  Serve(kDaemonManifestPath, "#version=30");
  // The whole run: check and fetch the updater first, then decide what to do with the daemon.
  form_->TimerVeloUpdateTimer();

  // The new updater is left in its own folder and not copied over the running updater.
  EXPECT_EQ(ReadAll(app_ / "ZuCID_Update" / "ZuCID_Update.exe"), "new updater\r\n");
  EXPECT_EQ(ReadAll(app_ / "ZuCID_Update.exe"), "old updater\r\n");
  EXPECT_FALSE(fs::exists(app_ / "ZuCID_Update" / "ZuCID_UpdateV.cab"));
  EXPECT_TRUE(form_->bRestart);
  EXPECT_TRUE(loop_->IsQuitting());
  // The daemon is started again with empty parameters.
  EXPECT_EQ(system_.started, Lines{App("ZuCIDDaemon.exe") + "|"});
  EXPECT_TRUE(system_.kills.empty());  // the daemon's files are not touched
  // After the updater is updated, the daemon's manifest is never fetched.
  for (const auto& r : server_->Requests()) EXPECT_EQ(r.find("AutoUpdate"), std::string::npos) << r;
  EXPECT_EQ(ReadAll(app_ / "ZuCIDDaemon.exe"), "old daemon\r\n");
}

TEST_F(UpdaterTest, RunWithNothingNewEndsAndStartsTheDaemonAgain) {
  Serve(kUpdaterManifestPath, "#version=1");
  Serve(kDaemonManifestPath, "#version=18");
  // A trailing space means param1 is not taken as a process id, so this run waits for nothing.
  MakeForm("4242 ");  // not a number: no wait
  form_->TimerVeloUpdateTimer();
  MakeForm("4242");
  form_->TimerVeloUpdateTimer();

  // Only the second run waited, for process 4242 with a 10000 ms limit.
  EXPECT_EQ(system_.waits, (std::vector<std::pair<unsigned long, long long>>{{4242, 10000}}));
  EXPECT_TRUE(Has(form_->Memo1, "ZuCID_Update 최신버전 사용중"));
  EXPECT_TRUE(Has(form_->Memo1, "DuZODAruvU 최신버전 사용중"));
  EXPECT_EQ(form_->Memo1.back(), "자동 실행 중 입니다.");
  // Each run ends the daemon once and starts it again, even with nothing new.
  EXPECT_EQ(system_.kills, (Lines{"ZuCIDDaemon.exe", "ZuCIDDaemon.exe"}));
  EXPECT_EQ(system_.started, (Lines{App("ZuCIDDaemon.exe") + "|", App("ZuCIDDaemon.exe") + "|"}));
  EXPECT_TRUE(loop_->IsQuitting());
  EXPECT_EQ(ReadAll(app_ / "ZuCIDDaemon.exe"), "old daemon\r\n");
  EXPECT_FALSE(fs::exists(app_ / "UpdateErrLog"));
}

TEST_F(UpdaterTest, DaemonIsStartedAgainWhenItsDownloadFails) {
  Serve(kUpdaterManifestPath, "#version=1");
  Serve(kDaemonManifestPath, "#version=19");  // no package beside it
  // The daemon's manifest shows 19 but the package is missing, so the download fails.
  form_->TimerVeloUpdateTimer();
  EXPECT_TRUE(Has(form_->Memo1, "[ERROR] IdHTTP1 Exception DuZODAruvU.cab HTTP/1.1 404 Not Found"));
  EXPECT_EQ(form_->Memo1.back(), "자동 실행 중 입니다.");
  // The daemon is still started again after the failed download.
  EXPECT_EQ(system_.started, Lines{App("ZuCIDDaemon.exe") + "|"});
  EXPECT_EQ(ReadAll(app_ / "ZuCIDDaemon.exe"), "old daemon\r\n");
}

TEST_F(UpdaterTest, KeyIssuanceBuildOnlyTellsTheUser) {
  // In this mode the run only shows its message and quits: no requests, waits, kills or starts.
  MakeForm("4242", TfmMain::kKeyIssuanceMode);
  form_->TimerVeloUpdateTimer();
  EXPECT_EQ(view_.messages, Lines{TfmMain::kKeyIssuanceMessage});
  EXPECT_TRUE(loop_->IsQuitting());
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_TRUE(system_.waits.empty());
  EXPECT_TRUE(system_.kills.empty());
  EXPECT_TRUE(system_.started.empty());
}

TEST_F(UpdaterTest, WorkStartsOnceAfterTheFirstShow) {
  Serve(kUpdaterManifestPath, "#version=1");
  Serve(kDaemonManifestPath, "#version=18");
  // Before the first show only the waiting line is present.
  EXPECT_EQ(form_->Memo1, Lines{"잠시 기다려주세요..."});
  EXPECT_EQ(form_->lbMsg, "잠시 기다려주세요...");
  // Showing twice must still start the work only once.
  form_->FormShow();
  form_->FormShow();
  // Real time: the run ends by quitting the loop within 20 s.
  ASSERT_TRUE(loop_->RunUntil([&] { return loop_->IsQuitting(); }, 20s));
  // Runs on for half a second with no way out, so a second timer would have fired and logged
  // another check.
  loop_->RunUntil([] { return false; }, 500ms);  // a second timer would have fired by now
  EXPECT_EQ(CountStarting(form_->Memo1, "ZuCID_Update 업데이트 체크중.."), 1u);
  EXPECT_EQ(system_.started.size(), 1u);
}

// The second mode: wait for the process, move the file over, start it.
// A new updater waits for the name while the one before it is ending, and
// gives up on one that keeps it.
TEST(UpdaterInstanceTest, WaitsForTheNameWhileTheLastOneEnds) {
  const std::string name = "zucid-updater-instance-test";
  // The first holder keeps the name until its reset on the other thread.
  auto first = SingleInstance::Acquire(name);
  ASSERT_TRUE(first);
  // Three tries 10 ms apart, all while the name is still held, must fail.
  EXPECT_FALSE(AcquireUpdaterInstance(name, 3, std::chrono::milliseconds(10)));
  std::thread ending([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first.reset();
  });
  // Up to 100 tries 20 ms apart, about 2 s, outlasting the 300 ms the first holder keeps the name.
  auto second = AcquireUpdaterInstance(name, 100, std::chrono::milliseconds(20));
  // Joined before checking, so the thread and its reset have finished.
  ending.join();
  EXPECT_TRUE(second);
}

TEST(HandOffTest, WaitsMovesAndStartsInThatOrder) {
  struct Case {
    Lines params;
    bool hand_off;
  } cases[] = {
      {{"1234", "C:\\app\\ZuCIDDaemon.exe", "C:\\app\\new.exe", "-x"}, true},
      {{"0", "a", "b", "c"}, false},
      {{"abc", "a", "b", "c"}, false},
      {{"1234", "a", "b"}, false},
      {{"1234", "a", "b", "c", "d"}, false},
      {{}, false},
  };
  // A hand-off needs exactly four parameters with a nonzero number first; "0", "abc", three or
  // five parameters and none are all refused.
  for (const auto& c : cases) EXPECT_EQ(IsHandOff(c.params), c.hand_off) << c.params.size();

  class Recorder : public FakeSystem {
   public:
    ProcessWait WaitForProcess(unsigned long pid, std::chrono::milliseconds limit,
                               const std::function<void()>& pump) override {
      calls.push_back("wait " + std::to_string(pid) + " " + std::to_string(limit.count()) +
                      (pump ? " pumping" : ""));
      return ProcessWait::kEnded;
    }
    // The move reports failure here, and the expected calls still end with the start.
    bool MoveFile(const std::string& from, const std::string& to) override {
      calls.push_back("move " + from + " > " + to);
      return false;
    }
    bool StartProgram(const std::string& path, const std::string& params) override {
      calls.push_back("start " + path + " " + params);
      return true;
    }
    Lines calls;
  } system;
  RunHandOff(cases[0].params, system);
  // The wait gets process 1234 with limit -1 and no pump, the third parameter is moved over the
  // second, and the second is started with the fourth.
  EXPECT_EQ(system.calls, (Lines{"wait 1234 -1", "move C:\\app\\new.exe > C:\\app\\ZuCIDDaemon.exe",
                                 "start C:\\app\\ZuCIDDaemon.exe -x"}));
}

}  // namespace
}  // namespace zucid
