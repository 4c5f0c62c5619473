// The task queue both main-loop implementations share.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/main_loop.h"

namespace zucid {

namespace internal {

// The task queue both platform loops share. Other threads reach it through a
// shared_ptr, so a Post or Send racing with shut-down or with the loop's
// destruction never touches freed memory.
class TaskQueue {
 public:
  using Task = MainLoop::Task;

  TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;
  virtual ~TaskQueue();

  // False, dropping `task`, once closed.
  bool Post(Task task);
  // Queues `task` and blocks until the main thread has run it (true) or the
  // queue dropped it (false). What the task throws is rethrown here.
  bool SendAndWait(Task task);
  // Runs the oldest task, if any, with the lock released; false when empty.
  bool RunOne();
  std::size_t Size() const;
  // Refuses further tasks and drops the queued ones, releasing their senders.
  void Close();
  bool IsClosed() const;

  // Runs a posted task or a timer callback. Nothing above it could handle an
  // exception (and on Windows it must not unwind through the message
  // dispatch), so it is reported on stderr and the loop carries on.
  static void RunGuarded(const Task& task) noexcept;

 protected:
  // Called with mutex_ held each time a task was queued.
  virtual void WakeLocked() {}
  bool HasTasksLocked() const { return !tasks_.empty(); }

  mutable std::mutex mutex_;

 private:
  // Ties a queued Send to its waiting sender; destroyed unrun, it releases
  // the sender with false.
  struct SendTicket;
  struct Entry {
    Task task;
    std::unique_ptr<SendTicket> ticket;  // only for Send
  };

  bool Push(Entry entry);

  std::deque<Entry> tasks_;
  bool closed_ = false;
};

}  // namespace internal

}  // namespace zucid
