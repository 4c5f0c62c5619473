/*
 * Checks the contract of MainLoop. Post queues work to run later, in order, on the thread that
 * created the loop, and Send runs work on that thread, blocking a caller on any other thread until
 * it has run and handing back its exception. ProcessPending runs only the work ready when it is
 * called, so a handler can wait and pump at the same time, and timers keep firing during such a
 * nested pump. After Shutdown or destruction nothing runs, queued work is released and a blocked
 * Send returns false, while Quit ends Run with its code.
 */
#include "platform/main_loop.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zucid {
namespace {

using namespace std::chrono_literals;

// Generous: these are deadlines for "it eventually happens", not timings.
constexpr auto kPatience = 30s;

// Waits for the loop's next piece of work without running it, so that a test
// knows a sender is queued and blocked.
struct WorkWaiter : MainLoop {
  // &WorkWaiter::WaitForWork names the protected member through the derived class, which is where
  // access allows it, and yields a pointer to a MainLoop member that can be applied to any loop.
  static void Wait(MainLoop& loop, std::chrono::milliseconds max_wait) {
    (loop.*&WorkWaiter::WaitForWork)(max_wait);
  }
};

class MainLoopTest : public ::testing::Test {
 protected:
  // Returns false if done is still false when kPatience runs out, so callers assert on the result
  // rather than hang.
  bool PumpUntil(const std::function<bool()>& done) { return loop_->RunUntil(done, kPatience); }

  // Created on the test's own thread, which the loop then treats as its main thread, as the
  // IsMainThread checks show.
  std::unique_ptr<MainLoop> loop_ = MainLoop::Create();
};

// Five posts stay queued, and a Send made on the main thread runs inline and overtakes them, so
// sent is true while order is still empty; only pumping runs the posts, as 0 to 4.
TEST_F(MainLoopTest, PostRunsLaterInOrderWhileSendOnTheMainThreadRunsAtOnce) {
  std::vector<int> order;
  bool all_on_main = true;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(loop_->Post([&, i] {
      all_on_main = all_on_main && loop_->IsMainThread();
      order.push_back(i);
    }));
  }
  EXPECT_TRUE(order.empty());

  bool sent = false;
  EXPECT_TRUE(loop_->Send([&] { sent = true; }));
  EXPECT_TRUE(sent);
  EXPECT_TRUE(order.empty());

  ASSERT_TRUE(PumpUntil([&] { return order.size() == 5; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(all_on_main);
  EXPECT_TRUE(loop_->IsMainThread());
}

// Eight threads are released together through go, each sending 1000 tasks. Each thread's tasks
// must arrive in its own order, even though every hundredth one is a Send that blocks that thread
// until the main thread has run it. seen and total are plain values, touched only by tasks that
// run on the main thread.
TEST_F(MainLoopTest, ManyThreadsPostingAtOnceAllRunInEachThreadsOrderOnTheMainThread) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1000;
  std::vector<std::vector<int>> seen(kThreads);
  int total = 0;
  std::atomic<int> off_main{0};
  std::atomic<int> refused{0};
  std::atomic<bool> go{false};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) {
        auto task = [&, t, i] {
          if (!loop_->IsMainThread()) ++off_main;
          seen[t].push_back(i);
          ++total;
        };
        // Now and then a Send, which shares the queue and its order.
        const bool ok = i % 100 == 99 ? loop_->Send(task) : loop_->Post(task);
        if (!ok) ++refused;
      }
    });
  }
  go = true;
  const bool all_ran = PumpUntil([&] { return total == kThreads * kPerThread; });
  // A thread blocked in Send after the pump gave up would never return, and join would hang.
  if (!all_ran) loop_->Shutdown();  // releases senders so the threads can be joined
  for (auto& thread : threads) thread.join();

  ASSERT_TRUE(all_ran) << total;
  EXPECT_EQ(off_main, 0);
  EXPECT_EQ(refused, 0);
  std::vector<int> expected(kPerThread);
  for (int i = 0; i < kPerThread; ++i) expected[i] = i;
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], expected) << "thread " << t;
}

TEST_F(MainLoopTest, SendFromAnotherThreadRunsOnTheMainThreadAndWaits) {
  int value = 0;
  bool ran_on_main = false;
  std::atomic<bool> done{false};
  bool send_ok = false;
  int value_after_send = 0;
  // The worker's Send blocks until PumpUntil, on the main thread, serves it.
  std::thread worker([&] {
    send_ok = loop_->Send([&] {
      ran_on_main = loop_->IsMainThread();
      value = 42;
    });
    value_after_send = value;  // Send returning means the task has finished
    done = true;
  });
  const bool finished = PumpUntil([&] { return done.load(); });
  worker.join();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(send_ok);
  EXPECT_TRUE(ran_on_main);
  EXPECT_EQ(value_after_send, 42);
}

// A throwing posted task does not stop the loop: the task posted after it still runs.
TEST_F(MainLoopTest, ExceptionsStayWithTheirTask) {
  bool later_ran = false;
  loop_->Post([] { throw std::runtime_error("posted task failed"); });
  loop_->Post([&] { later_ran = true; });
  ASSERT_TRUE(PumpUntil([&] { return later_ran; }));

  // A Send hands the exception back to the thread that asked.
  std::atomic<bool> done{false};
  std::string caught;
  std::thread worker([&] {
    try {
      loop_->Send([] { throw std::runtime_error("sent task failed"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    done = true;
  });
  const bool finished = PumpUntil([&] { return done.load(); });
  worker.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(caught, "sent task failed");
}

// A handler's wait: sleep a little, process pending messages, until the
// answer came; as a carrier logout waits for its event.
void ReentrantWait(MainLoop& loop, const std::function<bool()>& answered) {
  // At most 3000 passes of 10 ms, about 30 s, which matches kPatience.
  for (int pass = 0; pass < 3000 && !answered(); ++pass) {
    std::this_thread::sleep_for(10ms);
    loop.ProcessPending();
  }
}

// The posted handler is still running when the Send arrives, so only the ProcessPending inside its
// wait can serve the Send; depth 1 proves that is where it ran. Without that nesting, the handler
// and the sender would each wait for the other until the 3000 passes ran out.
TEST_F(MainLoopTest, SendFromAnotherThreadCompletesDuringAReentrantWait) {
  std::atomic<bool> waiting{false};
  int depth = 0;
  bool sent_ran = false;
  bool ran_inside_wait = false;
  bool wait_saw_answer = false;
  bool wait_over = false;
  std::atomic<bool> send_ok{false};

  loop_->Post([&] {
    ++depth;
    waiting = true;
    ReentrantWait(*loop_, [&] { return sent_ran; });
    wait_saw_answer = sent_ran;
    --depth;
    wait_over = true;
  });
  std::thread worker([&] {
    while (!waiting) std::this_thread::sleep_for(1ms);
    send_ok = loop_->Send([&] {
      sent_ran = true;
      ran_inside_wait = depth == 1;
    });
  });
  // Twice the patience, since the inner wait alone may take about kPatience.
  const bool finished = loop_->RunUntil([&] { return wait_over; }, 2 * kPatience);
  worker.join();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(send_ok);
  EXPECT_TRUE(wait_saw_answer);
  EXPECT_TRUE(ran_inside_wait);
}

// Every tick must come from the nested ProcessPending inside the posted handler, so
// ticks_inside_wait equals ticks; the timer is stopped once three ticks have been seen.
TEST_F(MainLoopTest, TimerFiresInsideAReentrantWait) {
  int depth = 0;
  int ticks = 0;
  int ticks_inside_wait = 0;
  bool wait_over = false;

  loop_->Post([&] {
    ++depth;
    const MainLoop::TimerId id = loop_->StartTimer(10, [&] {
      ++ticks;
      if (depth == 1 && loop_->IsMainThread()) ++ticks_inside_wait;
    });
    // An ASSERT inside this void task only returns from the task; wait_over then stays false and
    // the RunUntil below fails.
    ASSERT_NE(id, MainLoop::kNoTimer);
    ReentrantWait(*loop_, [&] { return ticks >= 3; });
    loop_->StopTimer(id);
    --depth;
    wait_over = true;
  });
  ASSERT_TRUE(loop_->RunUntil([&] { return wait_over; }, 2 * kPatience));
  EXPECT_GE(ticks, 3);
  EXPECT_EQ(ticks_inside_wait, ticks);
}

// A timer that stops itself ticks once. Stopping a timer twice, stopping kNoTimer or stopping an
// unknown id does nothing, and a stopped timer stays silent while the witness timer ticks five
// more times.
TEST_F(MainLoopTest, TimersRepeatUntilStoppedEvenFromTheirOwnCallback) {
  MainLoop::TimerId self_stopping = MainLoop::kNoTimer;
  int self_stopping_ticks = 0;
  self_stopping = loop_->StartTimer(10, [&] {
    ++self_stopping_ticks;
    loop_->StopTimer(self_stopping);
  });
  int steady_ticks = 0;
  bool steady_on_main = true;
  const MainLoop::TimerId steady = loop_->StartTimer(10, [&] {
    steady_on_main = steady_on_main && loop_->IsMainThread();
    ++steady_ticks;
  });
  ASSERT_NE(self_stopping, MainLoop::kNoTimer);
  ASSERT_NE(steady, MainLoop::kNoTimer);
  EXPECT_NE(self_stopping, steady);

  // Other timers ticking several times is the clock against which the stopped
  // ones must stay silent.
  ASSERT_TRUE(PumpUntil([&] { return steady_ticks >= 5; }));
  EXPECT_EQ(self_stopping_ticks, 1);
  EXPECT_TRUE(steady_on_main);

  loop_->StopTimer(steady);
  const int steady_at_stop = steady_ticks;
  loop_->StopTimer(steady);  // twice
  loop_->StopTimer(MainLoop::kNoTimer);
  loop_->StopTimer(987654);

  int witness_ticks = 0;
  const MainLoop::TimerId witness = loop_->StartTimer(10, [&] { ++witness_ticks; });
  ASSERT_TRUE(PumpUntil([&] { return witness_ticks >= 5; }));
  loop_->StopTimer(witness);
  EXPECT_EQ(steady_ticks, steady_at_stop);
  EXPECT_EQ(self_stopping_ticks, 1);
}

// Each run posts itself again, but ProcessPending runs only what was ready at its start, so each
// call adds exactly one run. Shutdown then drops the post left in the queue.
TEST_F(MainLoopTest, ProcessPendingRunsOnlyWhatIsReadyNow) {
  int runs = 0;
  // Re-posts itself forever: ProcessPending must still return.
  std::function<void()> again = [&] {
    ++runs;
    loop_->Post(again);
  };
  loop_->Post(again);
  loop_->ProcessPending();
  EXPECT_EQ(runs, 1);
  loop_->ProcessPending();
  EXPECT_EQ(runs, 2);
  loop_->Shutdown();
}

// The task posted before Shutdown is dropped without running. Afterwards Post and Send return
// false, on the main thread and on another thread alike, and StartTimer gives kNoTimer. use_count
// 1 shows that every lambda holding a copy of token was destroyed.
TEST_F(MainLoopTest, NothingRunsOrIsKeptAfterShutdown) {
  auto token = std::make_shared<int>(0);
  ASSERT_TRUE(loop_->Post([token] { ++*token; }));
  loop_->Shutdown();
  loop_->Shutdown();  // harmless twice

  EXPECT_FALSE(loop_->Post([token] { ++*token; }));
  EXPECT_FALSE(loop_->Send([token] { ++*token; }));
  std::atomic<bool> worker_send_ok{true};
  std::thread worker([&] { worker_send_ok = loop_->Send([token] { ++*token; }); });
  worker.join();  // refused at once, nothing to wait for
  EXPECT_FALSE(worker_send_ok);

  EXPECT_EQ(loop_->StartTimer(10, [token] { ++*token; }), MainLoop::kNoTimer);
  loop_->StopTimer(1);
  loop_->ProcessPending();

  EXPECT_EQ(*token, 0);
  EXPECT_EQ(token.use_count(), 1) << "dropped tasks must be released";
}

class SendReleasedTest : public MainLoopTest, public ::testing::WithParamInterface<bool> {};

// Runs once with Shutdown and once with destruction of the loop. A worker's Send is already queued
// when either happens, and the Send must return false without running its task, with the task
// released.
TEST_P(SendReleasedTest, ASendWaitingWhenTheLoopEndsReturnsFalseWithoutRunning) {
  const bool destroy_loop = GetParam();
  auto token = std::make_shared<int>(0);
  std::atomic<bool> sending{false};
  std::atomic<bool> send_ok{true};
  // The worker reaches the loop through this copy and not through loop_, which the main thread
  // resets in the Destroy case.
  MainLoop* loop = loop_.get();
  std::thread worker([&, loop] {
    sending = true;
    send_ok = loop->Send([token] { ++*token; });
  });
  while (!sending) std::this_thread::yield();
  // Returns once the worker's Send is waiting in the queue, so the loop ends with a sender
  // blocked.
  WorkWaiter::Wait(*loop_, kPatience);  // the Send is queued now

  if (destroy_loop) {
    loop_.reset();
  } else {
    loop_->Shutdown();
  }
  worker.join();
  EXPECT_FALSE(send_ok);
  EXPECT_EQ(*token, 0);
  EXPECT_EQ(token.use_count(), 1);
}

INSTANTIATE_TEST_SUITE_P(ShutdownOrDestroy, SendReleasedTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Destroy" : "Shutdown"; });

class QuitTest : public MainLoopTest, public ::testing::WithParamInterface<bool> {};

// Quit ends Run after the task that called it, with Quit's code, here 7, and IsQuitting stays
// true. From the main thread, the task posted after Quit never runs; from another thread, the Send
// is served before the Quit arrives.
TEST_P(QuitTest, QuitEndsRunWithItsCodeAfterTheCurrentTask) {
  const bool from_other_thread = GetParam();
  EXPECT_FALSE(loop_->IsQuitting());
  std::thread worker;
  bool ran_after_quit = false;
  if (from_other_thread) {
    worker = std::thread([&] {
      // Run serves this Send before the quit arrives.
      loop_->Send([] {});
      loop_->Quit(7);
    });
  } else {
    loop_->Post([&] { loop_->Quit(7); });
    loop_->Post([&] { ran_after_quit = true; });
  }
  const int code = loop_->Run();
  if (worker.joinable()) worker.join();
  EXPECT_EQ(code, 7);
  EXPECT_TRUE(loop_->IsQuitting());
  EXPECT_FALSE(ran_after_quit);
}

INSTANTIATE_TEST_SUITE_P(FromWhere, QuitTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? "OtherThread" : "MainThread";
});

}  // namespace
}  // namespace zucid
