// The host daemon as a process: started from its own folder, it logs its start
// to the console and the day's file, refuses a second instance, and closes
// cleanly with exit code 0 on SIGINT or SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/local_time.h"
#include "platform/paths.h"
#include "tests/unit/test_support.h"

extern char** environ;

namespace zucid {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds one spawned daemon and its combined output pipe. The destructor kills and reaps a child
// that is still running, so no process keeps the lock or the pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;  // stdout and stderr together
  std::string seen;

  // Reads output until `needle` shows up or `timeout` passes.
  bool WaitFor(const std::string& needle, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (seen.find(needle) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, and the deadline check above ends the
      // wait.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out, buf, sizeof buf);
      // End of file or a read error means every writer has gone, so only what was already read can
      // match.
      if (n <= 0) return seen.find(needle) != std::string::npos;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  int Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        // Returns the exit code as it stands, or 128 plus the signal as shells report it. Clearing
        // pid keeps the destructor from killing a reaped process.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
};

class DaemonProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zucid::testing::MakeTempFolder("daemon");
    // The daemon is copied into the temp folder, so it starts from its own folder and writes its
    // log there.
    fs::copy_file(ExecutableFolder() + "ZuCIDDaemon", dir_ / "ZuCIDDaemon");
    ::setenv("ZUCID_LOCK_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::unique_ptr<Child> Start() {
    auto child = std::make_unique<Child>();
    int fds[2];
    // O_CLOEXEC keeps the pipe's own ends out of the child, and dup2 gives fds 1 and 2 without
    // that flag. Closing the parent's write end below lets read see end of file once the child
    // exits.
    if (::pipe2(fds, O_CLOEXEC) != 0) return child;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::string exe = (dir_ / "ZuCIDDaemon").string();
    char* argv[] = {exe.data(), nullptr};
    ::posix_spawn(&child->pid, exe.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    child->out = fds[0];
    return child;
  }

  std::string TodaysLog() {
    return zucid::testing::ReadAll(dir_ / "log" / ("Log_" + FormatDay(LocalNow()) + ".log"));
  }

  fs::path dir_;
};

TEST_F(DaemonProcessTest, StartsLogsRefusesASecondInstanceAndClosesOnSignals) {
  // The second round relies on the first daemon's exit having closed its lock file.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    auto first = Start();
    ASSERT_TRUE(first->WaitFor("ZU KT CID", 20s)) << first->seen;
    EXPECT_NE(first->seen.find(" : [프로그램 시작]"), std::string::npos);
    EXPECT_NE(first->seen.find(" : ============================================="),
              std::string::npos);

    auto second = Start();
    EXPECT_EQ(second->Wait(20s), 1);
    // Drains whatever the second instance wrote before it exited.
    second->WaitFor("\n", 1s);
    EXPECT_NE(second->seen.find("이미 실행중입니다."), std::string::npos) << second->seen;
    // Zero means the first child has not exited.
    EXPECT_EQ(::waitpid(first->pid, nullptr, WNOHANG), 0) << "the first instance must go on";

    // The one-shot start-up sequence has run.
    EXPECT_TRUE(first->WaitFor("Auto Update Loop Cnt : 0", 20s)) << first->seen;
    ::kill(first->pid, sig);
    EXPECT_EQ(first->Wait(20s), 0) << first->seen;
    std::string log = TodaysLog();
    // The day's log starts with the UTF-8 byte-order mark, even in the second round when the file
    // already exists, since only an empty file gets the prefix.
    EXPECT_EQ(log.rfind("\xEF\xBB\xBF", 0), 0u);
    EXPECT_NE(log.find("[프로그램 시작]"), std::string::npos);
    EXPECT_NE(log.find("[ 상용서버 ] ZU KT CID"), std::string::npos);
    EXPECT_NE(log.find("[프로그램 종료]"), std::string::npos);
  }
}

}  // namespace
}  // namespace zucid
