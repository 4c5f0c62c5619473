// The small helpers every room leans on: trimming, the bounded wait of the
// main thread, the scoped flag and the random source shared by threads.
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/core/auto_reset.h"
#include "daemon/core/except_line.h"
#include "daemon/core/pump_wait.h"
#include "daemon/core/random_source.h"
#include "daemon/core/text_util.h"

namespace zucid {
namespace {

TEST(TrimTest, RemovesEveryCharacterUpToTheBlankFromBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  0101 ", "0101"},
      {"\t\r\n0101\v\f", "0101"},
      {std::string("\x01\x1b\x1f", 3) + "0101" + std::string("\0\x07", 2), "0101"},
      {std::string("\x01\x02 \x1f", 4), ""},  // nothing but control characters: empty, "R000"
      {"홍 길동", "홍 길동"},                  // UTF-8 and inner blanks stay
      {"\x7f" "a", "\x7f" "a"},                // DEL is above the blank
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Trim(c.in), c.out);
}

TEST(TextTest, ContainsNoCaseIgnoresTheCaseOfAsciiLettersOnly) {
  EXPECT_TRUE(ContainsNoCase("shop@KT.Example.COM", "@kt.example.com"));
  EXPECT_FALSE(ContainsNoCase("shop@kt.example.org", "@kt.example.com"));
}

TEST(ExceptLineTest, GuardedLogsWhatTheActionThrowsTrimmed) {
  std::vector<std::string> lines;
  Guarded([&](const std::string& l) { lines.push_back(l); }, "btnHelpClick",
          [] { throw std::runtime_error(" no control \r\n"); });
  Guarded([&](const std::string& l) { lines.push_back(l); }, "quiet", [] {});
  EXPECT_EQ(lines, std::vector<std::string>{"[except] btnHelpClick : no control"});
}

TEST(AutoResetTest, PutsTheOldValueBackOnEveryWayOut) {
  bool busy = false;
  try {
    AutoReset<bool> guard(busy, true);
    EXPECT_TRUE(busy);
    throw std::runtime_error("x");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(busy);
}

TEST(PumpWaitTest, PassesRunPostedWorkAndStopAtTheBoundOrWhenDone) {
  auto loop = MainLoop::Create();
  int sleeps = 0;
  PumpWait wait(*loop, [&](int ms) {
    EXPECT_EQ(ms, PumpWait::kPassMs);
    ++sleeps;
  });
  int made = -1;
  EXPECT_TRUE(wait.Wait(7, [] { return true; }, &made));
  EXPECT_EQ(made, 7);

  // Work posted meanwhile runs inside the wait and can end it.
  bool done = false;
  loop->Post([&] { done = true; });
  EXPECT_TRUE(wait.Wait(50, [&] { return !done; }, &made));
  EXPECT_EQ(made, 1);

  EXPECT_TRUE(wait.Wait(50, [] { return false; }, &made));
  EXPECT_EQ(made, 0);

  // The application ending meanwhile ends the wait at once.
  loop->Post([&] { loop->Quit(0); });
  EXPECT_FALSE(wait.Wait(50, [] { return true; }, &made));
  EXPECT_EQ(made, 1);
}

TEST(RandomSourceTest, DrawsFromManyThreadsStayInRange) {
  RandomSource random;
  std::atomic<int> outside{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const int tag = random.Tag();
        if (tag < 1000 || tag > 9998) ++outside;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace zucid
