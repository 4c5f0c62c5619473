// Waiting for a process and ending processes by name, against a copy of this
// test program started under a name of its own (the "victim").
#include "platform/processes.h"

#include <chrono>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/shell.h"
#include "test_support.h"

namespace zucid {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set in this process only around the start of the victim, so the copy inherits a non-empty value
// and runs its test, while every other run sees it empty or unset and skips.
constexpr char kPidFileVariable[] = "ZUCID_VICTIM_PID_FILE";

void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// Runs only in the copy that ProcessesTest starts: tells its id, then waits to be ended.
TEST(ProcessVictim, WaitsToBeEnded) {
  const char* pid_file = std::getenv(kPidFileVariable);
  // Skipping on an empty value matters because the starting process clears the variable to ""
  // rather than removing it.
  if (pid_file == nullptr || *pid_file == '\0') GTEST_SKIP() << "only as ProcessesTest's victim";
  // The trailing newline marks the id as whole: the starting test parses the file only once it
  // ends in '\n', so a half-written number is never read.
  testing::WriteAll(fs::path(std::u8string(pid_file, pid_file + std::strlen(pid_file))),
                    std::to_string(CurrentProcessId()) + "\n");
  // Long enough to outlast every wait the starting test makes; the victim is meant to be ended by
  // name before this runs out.
  std::this_thread::sleep_for(60s);
}

TEST(ProcessesTest, WaitsForAProcessAndEndsItByName) {
  fs::path dir = testing::MakeTempFolder("processes");
  std::random_device rd;
  // A random number in the name keeps other running programs from matching, since ending by name
  // ends every process with that name.
  const std::string name = "zucid_victim_" + std::to_string(rd() % 100000) + kExeSuffix;
  fs::path victim = dir / name;
  fs::copy_file(fs::path(ExecutablePath()), victim);
  fs::path pid_file = dir / "pid.txt";
  SetVariable(kPidFileVariable, testing::Utf8(pid_file));
  ASSERT_TRUE(ShellStartProgram(testing::Utf8(victim), "--gtest_filter=ProcessVictim.*"));
  SetVariable(kPidFileVariable, "");

  unsigned long pid = 0;
  // Polls up to 300 times with 100 ms between reads, about 30 s in all.
  for (int i = 0; i < 300 && pid == 0; ++i) {
    std::string text = testing::ReadAll(pid_file);
    if (!text.empty() && text.back() == '\n') pid = std::stoul(text);
    else std::this_thread::sleep_for(100ms);
  }
  ASSERT_NE(pid, 0u) << "the victim did not start";

  EXPECT_EQ(WaitForProcessEnd(pid, 200ms), ProcessWait::kTimedOut);
  EXPECT_EQ(WaitForProcessEnd(pid, 200ms, [] {}), ProcessWait::kTimedOut);
  EXPECT_FALSE(KillProcessesByName("zucid_victim_none" + std::string(kExeSuffix)));

  ProcessWait waited = ProcessWait::kNotOpened;
  // Started before the kill, with 200 ms to begin waiting, so the wait sees the process end and
  // returns kEnded rather than finding it already gone.
  std::thread waiter([&] { waited = WaitForProcessEnd(pid, 20s); });
  std::this_thread::sleep_for(200ms);
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(KillProcessesByName(upper));  // letters in any case
  // Joined before reading `waited`, which only the thread writes.
  waiter.join();
  EXPECT_EQ(waited, ProcessWait::kEnded);
  EXPECT_FALSE(KillProcessesByName(name));  // none left

  // Id 0 cannot be opened, so the wait gives kNotOpened at once.
  EXPECT_EQ(WaitForProcessEnd(0, 10ms), ProcessWait::kNotOpened);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace zucid
