#include "daemon/core/log_writer.h"

#include <condition_variable>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/shared_file.h"
#include "platform/thread_util.h"

namespace zucid {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::size_t kMaxLinesPerWrite = 500;

fs::path ToPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string FromPath(const fs::path& path) {
  std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

bool IsSeparator(char c) { return c == '/' || c == kPathSeparator; }

std::string WithTrailingSeparator(std::string folder) {
  if (!folder.empty() && !IsSeparator(folder.back())) folder += kPathSeparator;
  return folder;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// "Log_*.log", case-insensitive as the Windows file pattern matches it.
bool MatchesLogPattern(std::string_view name) {
  constexpr std::string_view kPrefix = "Log_", kSuffix = ".log";
  return name.size() >= kPrefix.size() + kSuffix.size() &&
         EqualsIgnoreCase(name.substr(0, kPrefix.size()), kPrefix) &&
         EqualsIgnoreCase(name.substr(name.size() - kSuffix.size()), kSuffix);
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Month arithmetic: a day the target month lacks becomes its last day.
LocalDateTime MinusMonths(LocalDateTime t, int months) {
  int index = t.year * 12 + (t.month - 1) - months;
  t.year = index / 12;
  t.month = index % 12 + 1;
  if (t.day > DaysInMonth(t.year, t.month)) t.day = DaysInMonth(t.year, t.month);
  return t;
}

// Reads "YYYYMMDD"; false unless it is eight digits naming a real date.
bool ParseDay(std::string_view text, LocalDateTime* date) {
  if (text.size() != 8) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto number = [&](std::size_t pos, std::size_t len) {
    int n = 0;
    for (char c : text.substr(pos, len)) n = n * 10 + (c - '0');
    return n;
  };
  LocalDateTime d;
  d.year = number(0, 4);
  d.month = number(4, 2);
  d.day = number(6, 2);
  if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 ||
      d.day > DaysInMonth(d.year, d.month)) {
    return false;
  }
  *date = d;
  return true;
}

bool Before(const LocalDateTime& a, const LocalDateTime& b) {
  return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second) <
         std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second);
}

}  // namespace

struct LogWriter::Shared {
  Shared(std::string folder_with_separator, NowFn now_fn)
      : folder(std::move(folder_with_separator)), now(std::move(now_fn)) {}

  const std::string folder;  // ends in a separator (unless empty)
  const NowFn now;
  std::mutex file_lock;  // LogFileLock
  std::mutex day_mu;
  std::string last_cleanup_day;  // LastLogCleanupDate
  std::atomic<std::size_t> cleanups_started{0};

  void WriteLines(const std::vector<std::string>& lines);
  void StartCleanupIfNewDay(const std::string& day, const LocalDateTime& stamp);
  static void Loop(std::shared_ptr<Shared> shared, std::shared_ptr<Run> run);
};

struct LogWriter::Run {
  LogQueue queue{kQueueCapacity, kPushTimeout, kPopTimeout};
  std::atomic<bool> stop{false};  // set only once Stop gave up waiting
  std::mutex end_mu;
  std::condition_variable end_cv;
  bool ended = false;
};

void LogWriter::Shared::StartCleanupIfNewDay(const std::string& day, const LocalDateTime& stamp) {
  {
    std::lock_guard lock(day_mu);
    if (day == last_cleanup_day) return;
    last_cleanup_day = day;
  }
  try {
    // Copies only: nobody waits for this thread, so it must not reference the writer.
    DetachThread(std::thread(CleanupOldLogs, folder, stamp));
    ++cleanups_started;
  } catch (...) {
  }
}

void LogWriter::Shared::WriteLines(const std::vector<std::string>& lines) {
  try {
    std::error_code ec;
    std::string dir = folder;
    while (dir.size() > 1 && IsSeparator(dir.back())) dir.pop_back();
    // A failure here shows as a failed open below.
    if (!dir.empty()) fs::create_directories(ToPath(dir), ec);

    const LocalDateTime stamp = now();
    const std::string day = FormatDay(stamp);
    const std::string file = folder + "Log_" + day + ".log";
    const std::string prefix = FormatDateTime(stamp) + " : ";
    std::string text;
    for (const std::string& line : lines) text.append(prefix).append(line).append("\r\n");

    StartCleanupIfNewDay(day, stamp);

    std::lock_guard lock(file_lock);
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
      // Only a failed open is retried; a failed write may have written part of the text.
      if (AppendToSharedFile(file, text, kUtf8Bom) != AppendResult::kOpenFailed) return;
      if (attempt < kOpenAttempts) std::this_thread::sleep_for(kOpenRetryDelay);
    }
    // Not opened in time (another program holds it): the lines are dropped.
  } catch (...) {
  }
}

void LogWriter::Shared::Loop(std::shared_ptr<Shared> shared, std::shared_ptr<Run> run) {
  try {
    for (;;) {
      if (run->stop) break;
      std::string line;
      LogQueue::PopResult result = run->queue.Pop(&line);
      if (result == LogQueue::PopResult::kShutDown) break;  // shut down and drained
      if (run->stop) break;
      if (result != LogQueue::PopResult::kLine) continue;
      // Lines that are already waiting share one open of the file, so a burst (the
      // closing lines at Stop among them) is written well within the stop deadline.
      std::vector<std::string> lines;
      lines.push_back(std::move(line));
      while (lines.size() < kMaxLinesPerWrite && run->queue.TryPop(&line)) {
        lines.push_back(std::move(line));
      }
      shared->WriteLines(lines);
    }
  } catch (...) {
  }
  {
    std::lock_guard lock(run->end_mu);
    run->ended = true;
  }
  run->end_cv.notify_all();
}

LogWriter::LogWriter(std::string folder, NowFn now)
    : folder_(std::move(folder)),
      shared_(std::make_shared<Shared>(WithTrailingSeparator(folder_), std::move(now))) {}

LogWriter::~LogWriter() { Stop(); }

void LogWriter::Start() {
  std::lock_guard lock(mu_);
  if (run_) return;
  try {
    auto run = std::make_shared<Run>();
    thread_ = std::thread(&Shared::Loop, shared_, run);
    run_ = std::move(run);
  } catch (...) {
    // No writer: the log goes to the screen only.
  }
}

void LogWriter::Stop() {
  std::shared_ptr<Run> run;
  std::thread thread;
  {
    std::lock_guard lock(mu_);
    run = std::move(run_);
    thread = std::move(thread_);
  }
  if (!run) return;

  // The writer drains what is still queued (the closing lines among it), then ends.
  run->queue.ShutDown();
  bool ended = false;
  try {
    std::unique_lock lock(run->end_mu);
    ended = run->end_cv.wait_for(lock, kStopTimeout, [&] { return run->ended; });
  } catch (...) {
  }
  if (!ended) run->stop = true;  // it abandons the rest; its state lives on through `run`
  if (thread.joinable()) {
    try {
      if (ended) {
        thread.join();
      } else {
        DetachThread(thread);
      }
    } catch (...) {
      DetachThread(thread);
    }
  }
}

bool LogWriter::running() const {
  std::lock_guard lock(mu_);
  return run_ != nullptr;
}

bool LogWriter::Enqueue(std::string line) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mu_);
    run = run_;
  }
  if (!run) return false;
  try {
    return run->queue.Push(std::move(line));
  } catch (...) {
    return false;
  }
}

void LogWriter::WriteLogToFile(const std::string& line) { shared_->WriteLines({line}); }

std::size_t LogWriter::cleanups_started() const { return shared_->cleanups_started; }

void CleanupOldLogs(const std::string& folder, const LocalDateTime& now) {
  try {
    const std::string today = FormatDay(now);
    const LocalDateTime cutoff = MinusMonths(now, 6);

    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : ToPath(folder), ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return;
      std::error_code entry_ec;
      if (!it->is_regular_file(entry_ec)) continue;
      const std::string name = FromPath(it->path().filename());
      if (!MatchesLogPattern(name)) continue;
      const std::string day = name.substr(4, 8);
      if (day == today) continue;
      LocalDateTime date;
      if (!ParseDay(day, &date)) continue;
      if (Before(date, cutoff)) fs::remove(it->path(), entry_ec);  // failure: skip it
    }
  } catch (...) {
  }
}

}  // namespace zucid
