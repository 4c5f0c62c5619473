/*
 * Tests the logging path from a message to the screen and to disk. A bounded queue hands lines
 * from callers to a writer thread, which stamps each line with the injected clock and appends it
 * to a per-day file. A new day also starts one sweep of old files. A pane keeps the last lines
 * with a caret for the screen. The activity log ties these together: lines from the main thread
 * reach the pane at once, lines from other threads go through the main loop, and a file copy is
 * queued only while the writer thread runs. Settable and gated clocks share their state with the
 * code under test, so a test can move time or hold the writer inside a line.
 */
#include "daemon/core/activity_log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/core/log_pane.h"
#include "daemon/core/log_queue.h"
#include "daemon/core/log_writer.h"
#include "platform/local_time.h"
#include "platform/main_loop.h"
#include "platform/shared_file.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/wide_text.h"
#endif

namespace zucid {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The UTF-8 byte order mark the writer puts at the start of an empty log file; FileLines strips
// one leading copy before splitting.
const std::string kBom = "\xEF\xBB\xBF";

// Builds the path from a u8string so the Hangul bytes are read as UTF-8; on Windows a plain
// std::string would be read in the narrow code page instead.
fs::path ToPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Gives the path back as UTF-8 bytes in a std::string, the form the code under test takes for
// folders and files.
std::string FromPath(const fs::path& path) {
  std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// A fresh folder under the temp folder; its name holds Hangul, as a shop's
// user folder may.
class TempFolder {
 public:
  // Two random_device draws in the name keep concurrent test processes from sharing a folder.
  TempFolder() {
    std::random_device rd;
    path_ = fs::temp_directory_path() /
            ToPath("활동로그_test_" + std::to_string(rd()) + "_" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  // Uses the error_code overload so a failed cleanup cannot throw out of the destructor.
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Names a child of the folder without creating it.
  std::string Sub(const std::string& name) const { return FromPath(path_ / ToPath(name)); }

 private:
  fs::path path_;
};

// Binary mode keeps CRLF and the BOM byte for byte; a missing file reads as an empty string.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates or truncates the file and writes the content unchanged.
void Touch(const fs::path& file, const std::string& content = "x") {
  std::ofstream(file, std::ios::binary) << content;
}

// A settable clock shared with the code under test.
class FakeClock {
 public:
  // The state lives in a shared_ptr, so a NowFn taken from a temporary FakeClock stays valid after
  // the clock object is gone.
  explicit FakeClock(LocalDateTime t) : state_(std::make_shared<State>()) { Set(t); }
  void Set(LocalDateTime t) {
    std::lock_guard lock(state_->mu);
    state_->now = t;
  }
  NowFn Fn() const {
    // The lambda holds its own reference to the state; the mutex guards reads from the writer
    // thread against Set on the test thread.
    return [s = state_] {
      std::lock_guard lock(s->mu);
      return s->now;
    };
  }

 private:
  struct State {
    std::mutex mu;
    LocalDateTime now;
  };
  std::shared_ptr<State> state_;
};

// Polls every 5 ms and returns false once the deadline has passed with the predicate still false.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds deadline = 10s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// ---------------------------------------------------------------- LogQueue

TEST(LogQueueTest, FifoBoundedByCapacity) {
  // Capacity three with two 10 ms waits, so a push on the full queue and a pop on the empty one
  // both give up within milliseconds instead of blocking.
  LogQueue q(3, 10ms, 10ms);
  EXPECT_TRUE(q.Push("a"));
  EXPECT_TRUE(q.Push("b"));
  EXPECT_TRUE(q.Push("c"));
  EXPECT_FALSE(q.Push("d")) << "full: the producer gives up after its wait";
  EXPECT_EQ(q.Size(), 3u);

  std::string line;
  ASSERT_EQ(q.Pop(&line), LogQueue::PopResult::kLine);
  EXPECT_EQ(line, "a");
  // The pop freed a slot; order stays first in, first out, so c comes before e.
  EXPECT_TRUE(q.Push("e")) << "room again after a pop";
  ASSERT_TRUE(q.TryPop(&line));
  EXPECT_EQ(line, "b");
  for (const char* want : {"c", "e"}) {
    ASSERT_EQ(q.Pop(&line), LogQueue::PopResult::kLine);
    EXPECT_EQ(line, want);
  }
  EXPECT_EQ(q.Pop(&line), LogQueue::PopResult::kTimeout);
  EXPECT_FALSE(q.TryPop(&line));
}

TEST(LogQueueTest, WaitersWakeWhenTheOtherSideMoves) {
  // Capacity one with 60 s waits: each blocked call below can only return in time by being woken.
  LogQueue q(1, 60s, 60s);
  // A consumer waiting on an empty queue gets the line pushed meanwhile.
  auto popped = std::async(std::launch::async, [&] {
    std::string line;
    return q.Pop(&line) == LogQueue::PopResult::kLine ? line : "<none>";
  });
  // Gives the consumer time to block first; the result is the same if it has not blocked yet.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(q.Push("x"));
  ASSERT_EQ(popped.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(popped.get(), "x");

  // A producer waiting on a full queue gets in once a line is taken.
  ASSERT_TRUE(q.Push("y"));
  // The queue already holds y, so this push blocks until the pop below takes y.
  auto pushed = std::async(std::launch::async, [&] { return q.Push("z"); });
  std::this_thread::sleep_for(20ms);
  std::string line;
  ASSERT_EQ(q.Pop(&line), LogQueue::PopResult::kLine);
  ASSERT_EQ(pushed.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(pushed.get());
  ASSERT_EQ(q.Pop(&line), LogQueue::PopResult::kLine);
  EXPECT_EQ(line, "z");
}

TEST(LogQueueTest, ShutDownRefusesNewLinesButHandsOutTheRest) {
  LogQueue q(2, 60s, 60s);
  ASSERT_TRUE(q.Push("one"));
  ASSERT_TRUE(q.Push("two"));
  // A producer blocked on the full queue is released, refused.
  auto blocked = std::async(std::launch::async, [&] { return q.Push("three"); });
  std::this_thread::sleep_for(20ms);
  // Shutting down releases the blocked producer with false and refuses later pushes, yet pops keep
  // handing out queued lines until none remain, then report shut down on every call.
  q.ShutDown();
  ASSERT_EQ(blocked.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(blocked.get());
  EXPECT_FALSE(q.Push("four"));

  std::string line;
  for (const char* want : {"one", "two"}) {
    ASSERT_EQ(q.Pop(&line), LogQueue::PopResult::kLine);
    EXPECT_EQ(line, want);
  }
  EXPECT_EQ(q.Pop(&line), LogQueue::PopResult::kShutDown);
  EXPECT_EQ(q.Pop(&line), LogQueue::PopResult::kShutDown);
}

TEST(LogQueueTest, ShutDownWakesAWaitingConsumer) {
  LogQueue q(2, 60s, 60s);
  auto waiting = std::async(std::launch::async, [&] {
    std::string line;
    return q.Pop(&line);
  });
  std::this_thread::sleep_for(20ms);
  q.ShutDown();
  ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), LogQueue::PopResult::kShutDown);
}

// ---------------------------------------------------------------- log files

constexpr LocalDateTime kMarch5{2026, 3, 5, 9, 7, 3};

// The stamp is the clock's time as YYYY-MM-DD HH:MM:SS followed by " : ", and the file is named
// after the clock's date.
TEST(LogFileTest, LinesAreStampedUtf8WithCrLfAndOneBom) {
  TempFolder tmp;
  // Missing parents are created too.
  const std::string folder = tmp.Sub("bin") + "/" + "log";
  FakeClock clock(kMarch5);
  LogWriter writer(folder, clock.Fn());

  writer.WriteLogToFile("[프로그램 시작] 버전 1.0");
  clock.Set({2026, 3, 5, 21, 0, 59});
  writer.WriteLogToFile("second");
  // In the file, a line break inside a message is kept as it is; the pane, by contrast, splits it.
  writer.WriteLogToFile("two\r\nlines");  // written as it is

  EXPECT_EQ(ReadAll(ToPath(folder) / "Log_20260305.log"),
            kBom +
                "2026-03-05 09:07:03 : [프로그램 시작] 버전 1.0\r\n"
                "2026-03-05 21:00:59 : second\r\n"
                "2026-03-05 21:00:59 : two\r\nlines\r\n");
}

TEST(LogFileTest, BomOnlyWhenTheFileIsEmpty) {
  struct Case {
    const char* name;
    bool exists;
    std::string content;
    std::string want;
  };
  const std::string line = "2026-03-05 09:07:03 : 안녕\r\n";
  const Case cases[] = {
      {"missing", false, "", kBom + line},
      {"empty", true, "", kBom + line},
      {"has text", true, "earlier\r\n", "earlier\r\n" + line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    const fs::path file = tmp.path() / "Log_20260305.log";
    if (c.exists) Touch(file, c.content);
    // The folder is given with a trailing separator here, and the file name is still joined
    // correctly.
    LogWriter writer(FromPath(tmp.path()) + "/", FakeClock(kMarch5).Fn());
    writer.WriteLogToFile("안녕");
    EXPECT_EQ(ReadAll(file), c.want);
  }
}

TEST(LogFileTest, LineIsDroppedQuietlyWhenTheFileCannotBeOpened) {
  TempFolder tmp;
  // A file where the folder should be: neither the folder nor the log file can be made.
  const fs::path blocker = tmp.path() / "log";
  Touch(blocker, "not a folder");
  LogWriter writer(FromPath(blocker), FakeClock(kMarch5).Fn());
  writer.WriteLogToFile("lost");
  // The blocker is left untouched and the write neither throws nor reports anything.
  EXPECT_EQ(ReadAll(blocker), "not a folder");
}

TEST(LogFileTest, NewDayGoesToANewFileAndStartsOneCleanup) {
  TempFolder tmp;
  const std::string folder = FromPath(tmp.path());
  // Older than six months only from 2026-06-10 on.
  const fs::path old_log = tmp.path() / "Log_20251210.log";
  Touch(old_log);

  FakeClock clock({2026, 6, 9, 23, 59, 58});
  LogWriter writer(folder, clock.Fn());
  writer.WriteLogToFile("a");
  clock.Set({2026, 6, 9, 23, 59, 59});
  writer.WriteLogToFile("b");
  // The first write ever counts as a new day and starts a sweep; a second write on the same day
  // starts none.
  EXPECT_EQ(writer.cleanups_started(), 1u);

  clock.Set({2026, 6, 10, 0, 0, 1});
  writer.WriteLogToFile("c");
  writer.WriteLogToFile("d");
  EXPECT_EQ(writer.cleanups_started(), 2u);

  EXPECT_EQ(ReadAll(tmp.path() / "Log_20260609.log"),
            kBom + "2026-06-09 23:59:58 : a\r\n2026-06-09 23:59:59 : b\r\n");
  EXPECT_EQ(ReadAll(tmp.path() / "Log_20260610.log"),
            kBom + "2026-06-10 00:00:01 : c\r\n2026-06-10 00:00:01 : d\r\n");
  // The sweep runs apart from the write, so the test polls for the deletion.
  EXPECT_TRUE(Eventually([&] { return !fs::exists(old_log); }));
}

TEST(CleanupOldLogsTest, DeletesLogsDatedBeforeSixMonthsAgo) {
  struct Case {
    LocalDateTime now;
    std::vector<std::string> deleted;
    std::vector<std::string> kept;
  };
  // Only exact Log_YYYYMMDD.log names holding a real date are candidates, so malformed names,
  // impossible dates, other extensions and other prefixes stay. On 2026-12-09 the cutoff is
  // 2026-06-09, and a file of that day is deleted too.
  const Case cases[] = {
      {{2026, 12, 9, 14, 0, 0},
       {"Log_20260608.log", "Log_20260609.log", "Log_19991231.log"},
       {"Log_20260610.log", "Log_20261209.log", "Log_20261231.log", "Log_abc.log", "Log_2026.log",
        "Log_20260231.log", "Log_2026060x.log", "Log_.log", "Log_20200101.txt",
        "Old_20200101.log"}},
      // The 31st does not exist six months back: the cutoff is the month's last day.
      {{2026, 8, 31, 10, 0, 0},
       {"Log_20260227.log", "Log_20260228.log"},
       {"Log_20260301.log", "Log_20260302.log"}},
      {{2028, 8, 31, 10, 0, 0}, {"Log_20280229.log"}, {"Log_20280301.log"}},
      // Across the turn of the year.
      {{2027, 3, 15, 0, 0, 1}, {"Log_20260914.log", "Log_20260915.log"}, {"Log_20260916.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatDateTime(c.now));
    TempFolder tmp;
    for (const auto& name : c.deleted) Touch(tmp.path() / name);
    for (const auto& name : c.kept) Touch(tmp.path() / name);
    // Subfolders are neither deleted nor searched.
    fs::create_directory(tmp.path() / "Log_19990101.log");
    fs::create_directory(tmp.path() / "sub");
    Touch(tmp.path() / "sub" / "Log_19990101.log");

    // Called directly, the sweep runs on this thread and is done when it returns.
    CleanupOldLogs(FromPath(tmp.path()), c.now);

    for (const auto& name : c.deleted) EXPECT_FALSE(fs::exists(tmp.path() / name)) << name;
    for (const auto& name : c.kept) EXPECT_TRUE(fs::exists(tmp.path() / name)) << name;
    EXPECT_TRUE(fs::is_directory(tmp.path() / "Log_19990101.log"));
    EXPECT_TRUE(fs::exists(tmp.path() / "sub" / "Log_19990101.log"));
  }
}

TEST(CleanupOldLogsTest, MissingFolderIsNoError) {
  TempFolder tmp;
  // A missing folder is neither an error nor created.
  CleanupOldLogs(tmp.Sub("nowhere"), {2026, 12, 9, 14, 0, 0});
  EXPECT_FALSE(fs::exists(tmp.path() / "nowhere"));
}

// ---------------------------------------------------------------- writer thread

std::vector<std::string> FileLines(const fs::path& file) {
  // Drops one leading BOM and splits on CRLF; text after the last CRLF is not returned, so only
  // complete lines count.
  std::string text = ReadAll(file);
  if (text.rfind(kBom, 0) == 0) text.erase(0, kBom.size());
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// A clock that holds the writer inside its first line until the test opens it.
class GatedClock {
 public:
  // The writer thread calls this when it stamps a line: it records that it arrived, wakes
  // WaitUntilEntered, and blocks until Open, then returns kMarch5.
  NowFn Fn() const {
    return [s = state_] {
      std::unique_lock lock(s->mu);
      s->entered = true;
      s->cv.notify_all();
      s->cv.wait(lock, [&] { return s->open; });
      return kMarch5;
    };
  }
  // Returns false if the writer has not reached the clock within 20 s.
  bool WaitUntilEntered() {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, 20s, [&] { return state_->entered; });
  }
  void Open() {
    {
      std::lock_guard lock(state_->mu);
      state_->open = true;
    }
    state_->cv.notify_all();
  }
  // Expires once every copy of Fn() is gone.
  std::weak_ptr<const void> Watch() const { return state_; }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(LogWriterTest, LinesQueuedBeforeStopAllReachTheFile) {
  TempFolder tmp;
  GatedClock clock;
  LogWriter writer(FromPath(tmp.path()), clock.Fn());
  writer.Start();
  ASSERT_TRUE(writer.running());
  ASSERT_TRUE(writer.Enqueue("줄 0"));
  // The writer is busy with the first line, so everything else is still queued at Stop.
  ASSERT_TRUE(clock.WaitUntilEntered());
  constexpr int kLines = 5000;
  for (int i = 1; i < kLines; ++i) ASSERT_TRUE(writer.Enqueue("줄 " + std::to_string(i)));
  ASSERT_TRUE(writer.Enqueue("[프로그램 종료]"));
  // Let go of the writer only once Stop is (very likely) waiting for it.
  auto opener = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(100ms);
    clock.Open();
  });
  writer.Stop();
  opener.get();
  EXPECT_FALSE(writer.running());

  const auto lines = FileLines(tmp.path() / "Log_20260305.log");
  // 5000 numbered lines plus the closing marker, in order, with none lost at Stop.
  ASSERT_EQ(lines.size(), kLines + 1u);
  for (int i = 0; i < kLines; ++i) {
    ASSERT_EQ(lines[i], "2026-03-05 09:07:03 : 줄 " + std::to_string(i));
  }
  EXPECT_EQ(lines.back(), "2026-03-05 09:07:03 : [프로그램 종료]");
}

// Enqueue returns false before Start and after Stop; the writer can be started again after a stop.
TEST(LogWriterTest, QueuesOnlyWhileRunning) {
  TempFolder tmp;
  const fs::path file = tmp.path() / "Log_20260305.log";
  LogWriter writer(FromPath(tmp.path()), FakeClock(kMarch5).Fn());
  EXPECT_FALSE(writer.running());
  EXPECT_FALSE(writer.Enqueue("before start"));

  writer.Start();
  EXPECT_TRUE(writer.Enqueue("first run"));
  writer.Stop();
  EXPECT_FALSE(writer.Enqueue("after stop"));
  writer.Stop();  // a second stop does nothing

  writer.Start();
  EXPECT_TRUE(writer.Enqueue("second run"));
  writer.Stop();

  // Both runs append to the same day's file, and the BOM appears only once.
  EXPECT_EQ(FileLines(file), (std::vector<std::string>{"2026-03-05 09:07:03 : first run",
                                                       "2026-03-05 09:07:03 : second run"}));
}

// Stop waits for a deadline and then returns even though the thread is still blocked in the clock.
TEST(LogWriterTest, StuckWriterIsAbandonedAndOutlivesItsOwnerSafely) {
  TempFolder tmp;
  const fs::path file = tmp.path() / "Log_20260305.log";
  std::weak_ptr<const void> writer_state;
  {
    GatedClock clock;
    writer_state = clock.Watch();
    {
      LogWriter writer(FromPath(tmp.path()), clock.Fn());
      writer.Start();
      ASSERT_TRUE(writer.Enqueue("stuck"));
      ASSERT_TRUE(clock.WaitUntilEntered());
      // This line is still queued when Stop gives up, and it never reaches the file.
      ASSERT_TRUE(writer.Enqueue("abandoned"));
      writer.Stop();  // gives up after its deadline
      EXPECT_FALSE(writer.running());
    }  // the writer object is gone; its thread is still inside the clock
    // Opening the gate after the writer object is destroyed lets the detached thread finish its
    // current line.
    clock.Open();
  }
  // The thread finishes its line, leaves the rest, and frees the state it kept alive.
  ASSERT_TRUE(Eventually([&] { return writer_state.expired(); }));
  EXPECT_EQ(FileLines(file), std::vector<std::string>{"2026-03-05 09:07:03 : stuck"});
}

// ---------------------------------------------------------------- log pane

TEST(LogPaneTest, KeepsTheLast1000Lines) {
  LogPane pane;
  int changes = 0;
  pane.on_change = [&] { ++changes; };
  for (int i = 0; i < 1001; ++i) pane.Append("line " + std::to_string(i), true);
  EXPECT_EQ(changes, 1001);
  ASSERT_EQ(pane.lines().size(), 1000u);
  EXPECT_EQ(pane.lines().front(), "line 1");
  EXPECT_EQ(pane.lines().back(), "line 1000");

  // A message with line breaks makes several lines; the cap still holds.
  pane.Append("x\r\ny\nz", true);
  ASSERT_EQ(pane.lines().size(), 1000u);
  EXPECT_EQ(pane.lines().front(), "line 4");
  EXPECT_EQ(pane.lines()[997], "x");
  EXPECT_EQ(pane.lines()[998], "y");
  EXPECT_EQ(pane.lines()[999], "z");
}

TEST(LogPaneTest, TextJoinsLinesWithCrLf) {
  LogPane pane;
  // An empty pane gives empty text; lines are joined with CRLF and no break follows the last one.
  EXPECT_EQ(pane.Text(), "");
  pane.Append("하나", true);
  pane.Append("둘\r\n셋", true);
  EXPECT_EQ(pane.Text(), "하나\r\n둘\r\n셋");
}

TEST(LogPaneTest, CaretFollowsNewLinesOnlyWithAutoScroll) {
  LogPane pane;
  for (int i = 0; i < 5; ++i) pane.Append("line " + std::to_string(i), true);
  EXPECT_EQ(pane.caret(), (LogPane::Caret{4, 6}));
  EXPECT_TRUE(pane.scrolled_to_end());

  // The reader's place stays put while lines arrive.
  pane.SetCaret({2, 3});
  pane.Append("a longer line", false);
  EXPECT_EQ(pane.caret(), (LogPane::Caret{2, 3}));
  EXPECT_FALSE(pane.scrolled_to_end());

  pane.Append("tail", true);
  EXPECT_EQ(pane.caret(), (LogPane::Caret{6, 4}));
  EXPECT_TRUE(pane.scrolled_to_end());

  // Beyond the text it is clamped.
  pane.SetCaret({99, 99});
  EXPECT_EQ(pane.caret(), (LogPane::Caret{6, 4}));
  pane.SetCaret({0, 99});
  EXPECT_EQ(pane.caret(), (LogPane::Caret{0, 6}));
}

TEST(LogPaneTest, KeptCaretIsClampedWhenItsLineGetsShorter) {
  LogPane pane;
  for (std::size_t i = 0; i < LogPane::kMaxLines - 1; ++i) pane.Append("a", false);
  pane.Append("a very long last line", false);
  pane.SetCaret({LogPane::kMaxLines - 1, 15});
  // The first line drops out, so the caret's line now holds the short new line.
  pane.Append("ab", false);
  EXPECT_EQ(pane.caret(), (LogPane::Caret{LogPane::kMaxLines - 1, 2}));
}

// ---------------------------------------------------------------- AddMemo

class ActivityLogTest : public ::testing::Test {
 protected:
  // Declared before log_ so the loop, folder, clock and flag are built before the log that uses
  // them and outlive it.
  std::unique_ptr<MainLoop> loop_ = MainLoop::Create();
  TempFolder tmp_;
  FakeClock clock_{kMarch5};
  std::atomic<bool> session_ending_{false};
  // The log folder is only named here; it appears once the writer thread writes a line.
  ActivityLog log_{*loop_, tmp_.Sub("log"), session_ending_, clock_.Fn()};

  fs::path LogFile() const { return tmp_.path() / "log" / "Log_20260305.log"; }
};

TEST_F(ActivityLogTest, OnTheMainThreadTheScreenLineIsAddedAtOnce) {
  std::vector<std::string> echoed;
  log_.on_screen_line = [&](const std::string& line) { echoed.push_back(line); };
  // With auto-scroll reported off, the caret stays at {0, 0} while lines are added.
  log_.auto_scroll = [] { return false; };
  log_.AddMemo("전화 수신: 010-1234-5678");
  log_.AddMemo("second");

  const std::vector<std::string> want{"2026-03-05 09:07:03 : 전화 수신: 010-1234-5678",
                                      "2026-03-05 09:07:03 : second"};
  EXPECT_EQ(std::vector<std::string>(log_.pane().lines().begin(), log_.pane().lines().end()), want);
  EXPECT_EQ(echoed, want);
  EXPECT_EQ(log_.pane().caret(), (LogPane::Caret{0, 0})) << "auto-scroll off keeps the caret";
  // Not started: screen only.
  EXPECT_FALSE(fs::exists(tmp_.path() / "log"));
}

TEST_F(ActivityLogTest, FileCopyOnlyWhileTheWriterRuns) {
  // Before StartLogThread and after StopLogThread, a memo reaches the pane only.
  log_.AddMemo("before");
  log_.StartLogThread();
  log_.AddMemo("during");
  log_.StopLogThread();
  log_.AddMemo("after");

  EXPECT_EQ(log_.pane().lines().size(), 3u);
  EXPECT_EQ(FileLines(LogFile()), std::vector<std::string>{"2026-03-05 09:07:03 : during"});
}

TEST_F(ActivityLogTest, OtherThreadsReachThePaneThroughTheMainThread) {
  const auto main_id = std::this_thread::get_id();
  std::vector<std::thread::id> change_threads;
  // Records which thread each pane update runs on.
  log_.pane().on_change = [&] { change_threads.push_back(std::this_thread::get_id()); };
  log_.StartLogThread();

  // AddMemo from another thread posts the line to the main loop and leaves the pane alone until
  // the loop runs.
  std::thread worker([&] {
    log_.AddMemo("from worker 1");
    log_.AddMemo("from worker 2");
  });
  worker.join();
  EXPECT_TRUE(log_.pane().lines().empty()) << "the worker must not touch the pane itself";

  // Running the loop carries out the posted update; both lines arrive in one on_change call.
  ASSERT_TRUE(loop_->RunUntil([&] { return log_.pane().lines().size() == 2; }, 10s));
  EXPECT_EQ(std::vector<std::string>(log_.pane().lines().begin(), log_.pane().lines().end()),
            (std::vector<std::string>{"2026-03-05 09:07:03 : from worker 1",
                                      "2026-03-05 09:07:03 : from worker 2"}));
  // A burst from other threads is one update of the view, on the main thread.
  EXPECT_EQ(change_threads, (std::vector<std::thread::id>{main_id}));

  // A main-thread line still comes after what other threads said before it.
  std::thread([&] { log_.AddMemo("from worker 3"); }).join();
  // A main-thread memo first takes in lines other threads left pending, so worker 3 comes before
  // it.
  log_.AddMemo("on main");
  EXPECT_EQ(log_.pane().lines().back(), "2026-03-05 09:07:03 : on main");
  EXPECT_EQ(log_.pane().lines()[2], "2026-03-05 09:07:03 : from worker 3");
  // The task posted for worker 3 finds nothing left, so no line is added twice.
  loop_->ProcessPending();
  EXPECT_EQ(log_.pane().lines().size(), 4u);

  log_.StopLogThread();
  EXPECT_EQ(FileLines(LogFile()).size(), 4u);
}

TEST_F(ActivityLogTest, WhileTheSessionEndsOnlyTheFileCopyIsMade) {
  log_.StartLogThread();
  // With the session ending, the pane is skipped on both paths, yet both lines still reach the
  // file.
  session_ending_ = true;
  log_.AddMemo("main thread");
  std::thread([&] { log_.AddMemo("worker"); }).join();
  loop_->ProcessPending();
  log_.StopLogThread();

  EXPECT_TRUE(log_.pane().lines().empty());
  EXPECT_EQ(FileLines(LogFile()), (std::vector<std::string>{"2026-03-05 09:07:03 : main thread",
                                                            "2026-03-05 09:07:03 : worker"}));
}

TEST_F(ActivityLogTest, AFailingScreenStepIsIgnored) {
  // An exception from the screen update is swallowed; the file copy is still made.
  log_.pane().on_change = [] { throw std::runtime_error("view gone"); };
  log_.StartLogThread();
  EXPECT_NO_THROW(log_.AddMemo("still logged"));
  log_.StopLogThread();
  EXPECT_EQ(FileLines(LogFile()).size(), 1u);
}

// ---------------------------------------------------------------- Windows sharing

#ifdef _WIN32
class WinHandle {
 public:
  // Owns one Win32 handle; INVALID_HANDLE_VALUE, which CreateFileW returns on failure, marks it
  // empty.
  explicit WinHandle(HANDLE h) : h_(h) {}
  ~WinHandle() { Close(); }
  WinHandle(const WinHandle&) = delete;
  WinHandle& operator=(const WinHandle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (valid()) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

// OPEN_ALWAYS creates the file if it is missing; the share mode decides what later openers may do.
WinHandle OpenWithShareMode(const fs::path& file, DWORD share) {
  return WinHandle(::CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, share,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST(SharedLogFileTest, FileHeldWithoutSharingLosesLinesUntilReleased) {
  TempFolder tmp;
  const fs::path file = tmp.path() / "Log_20260305.log";
  LogWriter writer(FromPath(tmp.path()), FakeClock(kMarch5).Fn());

  // A share mode of 0 lets no other open succeed while this handle lives.
  WinHandle holder = OpenWithShareMode(file, 0);
  ASSERT_TRUE(holder.valid());
  EXPECT_EQ(AppendToSharedFile(FromPath(file), "x"), AppendResult::kOpenFailed);
  writer.WriteLogToFile("lost");  // three attempts, then dropped

  holder.Close();
  // The holder created the file empty, so the first line that gets through still starts with the
  // BOM, and the lost line never appears.
  writer.WriteLogToFile("kept");
  EXPECT_EQ(ReadAll(file), kBom + "2026-03-05 09:07:03 : kept\r\n");
}

TEST(SharedLogFileTest, OthersMayReadAndWriteWhileWeAppend) {
  TempFolder tmp;
  const fs::path file = tmp.path() / "Log_20260305.log";
  LogWriter writer(FromPath(tmp.path()), FakeClock(kMarch5).Fn());
  // The writer's open succeeds next to this one only if its own share mode allows the read and
  // write access this handle already has.
  WinHandle other = OpenWithShareMode(file, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(other.valid());
  writer.WriteLogToFile("shared");
  other.Close();
  EXPECT_EQ(ReadAll(file), kBom + "2026-03-05 09:07:03 : shared\r\n");
}
#endif

}  // namespace
}  // namespace zucid
