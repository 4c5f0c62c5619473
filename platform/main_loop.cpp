#include "platform/main_loop.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <utility>

#include "platform/task_queue.h"

namespace zucid {

bool MainLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // `done` may watch state that other threads change without posting anything,
  // so the wait is cut into short slices.
  constexpr std::chrono::milliseconds kPollSlice{10};
  const auto deadline = Clock::now() + timeout;
  if (done()) return true;
  for (;;) {
    ProcessPending();
    if (done()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    WaitForWork(std::min(left, kPollSlice));
  }
}

namespace internal {

struct TaskQueue::SendTicket {
  // What the sender waits on; shared, since either side may be gone first.
  struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    bool ran = false;
    std::exception_ptr error;
  };

  SendTicket() : waiter(std::make_shared<Waiter>()) {}
  SendTicket(const SendTicket&) = delete;
  SendTicket& operator=(const SendTicket&) = delete;
  ~SendTicket() { Finish(false, nullptr); }

  void Finish(bool ran, std::exception_ptr error) {
    {
      std::lock_guard<std::mutex> lock(waiter->mutex);
      if (waiter->finished) return;
      waiter->finished = true;
      waiter->ran = ran;
      // Handed over whole: from here on only the sender touches the exception.
      waiter->error = std::move(error);
    }
    waiter->cv.notify_all();
  }

  std::shared_ptr<Waiter> waiter;
};

TaskQueue::TaskQueue() = default;
TaskQueue::~TaskQueue() = default;

bool TaskQueue::Push(Entry entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(entry));
  WakeLocked();
  return true;
}

bool TaskQueue::Post(Task task) {
  // A refused task is destroyed here, outside the lock: its captures may post.
  return Push(Entry{std::move(task), nullptr});
}

bool TaskQueue::SendAndWait(Task task) {
  auto ticket = std::make_unique<SendTicket>();
  std::shared_ptr<SendTicket::Waiter> waiter = ticket->waiter;
  // Refused, the ticket is destroyed unrun and the wait below ends at once.
  Push(Entry{std::move(task), std::move(ticket)});
  std::exception_ptr error;
  bool ran;
  {
    std::unique_lock<std::mutex> lock(waiter->mutex);
    waiter->cv.wait(lock, [&] { return waiter->finished; });
    ran = waiter->ran;
    error = std::move(waiter->error);
  }
  if (error) std::rethrow_exception(error);
  return ran;
}

bool TaskQueue::RunOne() {
  Entry entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tasks_.empty()) return false;
    entry = std::move(tasks_.front());
    tasks_.pop_front();
  }
  if (!entry.ticket) {
    RunGuarded(entry.task);
    return true;
  }
  std::exception_ptr error;
  try {
    if (entry.task) entry.task();
  } catch (...) {
    error = std::current_exception();
  }
  entry.ticket->Finish(true, std::move(error));
  return true;
}

std::size_t TaskQueue::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

void TaskQueue::Close() {
  std::deque<Entry> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  // Destroyed here, outside the lock; their tickets release the senders.
}

bool TaskQueue::IsClosed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

void TaskQueue::RunGuarded(const Task& task) noexcept {
  if (!task) return;
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[except] MainLoop task : %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[except] MainLoop task : unknown exception\n");
  }
}

}  // namespace internal
}  // namespace zucid
