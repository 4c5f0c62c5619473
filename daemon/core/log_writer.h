// The daily log files: one writer thread appends every queued line to
// log/Log_YYYYMMDD.log beside the executable and, once a day, starts a
// clean-up of files older than six months.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "daemon/core/log_queue.h"
#include "platform/local_time.h"

namespace zucid {

class LogWriter {
 public:
  static constexpr std::size_t kQueueCapacity = 10000;
  static constexpr std::chrono::milliseconds kPushTimeout{100};
  static constexpr std::chrono::milliseconds kPopTimeout{1000};
  static constexpr std::chrono::milliseconds kStopTimeout{2000};
  static constexpr int kOpenAttempts = 3;
  static constexpr std::chrono::milliseconds kOpenRetryDelay{50};

  // `folder` is the log folder (UTF-8, with or without a trailing separator).
  explicit LogWriter(std::string folder, NowFn now = LocalNow);
  ~LogWriter();  // stops the thread if it still runs

  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // StartLogThread: creates the queue and starts the writer thread. A failure
  // leaves the writer stopped (the daemon then logs to the screen only).
  void Start();
  // StopLogThread: shuts the queue down and waits, at most kStopTimeout, for
  // the writer to write the lines still queued and end.
  void Stop();
  bool running() const;

  // Queues one line for the file (waiting at most kPushTimeout for room).
  // False when the writer is not running or the line could not be queued.
  bool Enqueue(std::string line);

  // Appends one time-stamped line to today's file; the writer thread's work,
  // public for tests. Starts the day's clean-up on the first line of a day.
  void WriteLogToFile(const std::string& line);

  const std::string& folder() const { return folder_; }
  // How many daily clean-ups this writer has started.
  std::size_t cleanups_started() const;

 private:
  // What the writer thread and WriteLogToFile use (folder, clock, LogFileLock,
  // LastLogCleanupDate). Shared, so that a writer thread abandoned by Stop never
  // touches a destroyed LogWriter.
  struct Shared;
  // One Start..Stop: the queue and the thread's stop and end signals.
  struct Run;

  std::string folder_;
  std::shared_ptr<Shared> shared_;
  mutable std::mutex mu_;  // guards run_ and thread_: Enqueue runs on any thread
  std::shared_ptr<Run> run_;
  std::thread thread_;
};

// Deletes the "Log_YYYYMMDD.log" files of `folder` dated before `now` minus six
// calendar months; never today's file; names without a valid date are skipped.
void CleanupOldLogs(const std::string& folder, const LocalDateTime& now);

}  // namespace zucid
