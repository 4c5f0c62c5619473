// The call journal: calls written before the queue takes them come back at
// the next start unless the server had them; a torn or damaged tail costs
// nothing before it; the file is written anew before it grows far past what
// is waiting.
#include "daemon/core/call_journal.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

namespace zucid {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::Utf8;
using testing::WriteAll;

TCIDData Call(int n) {
  return {"2026-12-13 01:0" + std::to_string(n % 10) + ":00", "0101234567" + std::to_string(n),
          "0212345678", "201", "DB-" + std::to_string(n), "{\"n\":" + std::to_string(n) + "}"};
}

std::vector<std::string> Callers(const std::vector<QueuedCall>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.call.EventCID);
  return out;
}

class CallJournalTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempFolder("journal"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path() const { return Utf8(dir_ / "CallQueue.journal"); }
  std::unique_ptr<CallJournal> Open() {
    std::string why;
    auto j = CallJournal::Open(Path(), [this](const std::string& l) { lines_.push_back(l); }, &why);
    EXPECT_TRUE(j) << why;
    return j;
  }
  // A queue over a journal opened again, as at a start.
  std::unique_ptr<CallQueue> Restart() {
    auto journal = Open();
    std::vector<QueuedCall> pending = journal->Recovered().pending;
    auto queue = std::make_unique<CallQueue>(std::move(journal));
    queue->Restore(std::move(pending));
    return queue;
  }
  std::vector<std::string> Waiting(CallQueue& q) {
    std::vector<std::string> out;
    auto all = q.TakeBatch(1000000);
    for (const auto& c : all) out.push_back(c.EventCID);
    q.PutBack(std::move(all));
    return out;
  }

  fs::path dir_;
  std::vector<std::string> lines_;
};

TEST_F(CallJournalTest, WhatTheServerDidNotHaveComesBackInOrder) {
  {
    auto q = Restart();
    for (int i = 1; i <= 5; ++i) q->Add(Call(i));
    auto sent = q->TakeBatch(2);  // 1, 2 delivered
    q->Delivered();
    auto failed = q->TakeBatch(2);  // 3, 4 failed: back behind 5
    q->PutBack(failed);
  }
  {
    auto q = Restart();
    // Ahead of anything new, oldest first.
    q->Add(Call(6));
    EXPECT_EQ(Waiting(*q), (std::vector<std::string>{"01012345673", "01012345674", "01012345675",
                                                     "01012345676"}));
  }
  {
    // Taken but neither delivered nor put back (the process died meanwhile):
    // still there.
    auto q = Restart();
    q->TakeBatch(100);
  }
  auto q = Restart();
  EXPECT_EQ(q->Size(), 4u);
  auto all = q->TakeBatch(100);
  q->Delivered();
  q.reset();
  EXPECT_EQ(Restart()->Size(), 0u);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(CallJournalTest, TornOrDamagedTailLosesNothingBeforeIt) {
  std::string whole;
  for (int i = 1; i <= 3; ++i) whole += JournalAddRecord(i, Call(i));
  const std::string last = JournalAddRecord(4, Call(4));
  // Cut anywhere inside the last record: the three before it load.
  for (std::size_t cut = 0; cut < last.size(); ++cut) {
    JournalContent c = ReadJournal(whole + last.substr(0, cut));
    ASSERT_EQ(Callers(c.pending),
              (std::vector<std::string>{"01012345671", "01012345672", "01012345673"}))
        << cut;
    EXPECT_EQ(c.damaged_bytes, cut);
  }
  // One byte changed in the second record: the first loads, the rest is damage.
  std::string flipped = whole + last;
  flipped[JournalAddRecord(1, Call(1)).size() + 12] ^= 0x40;
  JournalContent c = ReadJournal(flipped);
  EXPECT_EQ(Callers(c.pending), std::vector<std::string>{"01012345671"});
  EXPECT_GT(c.damaged_bytes, 0u);

  // Opening such a journal keeps the whole records and writes them alone.
  WriteAll(dir_ / "CallQueue.journal", whole + last.substr(0, last.size() / 2));
  auto j = Open();
  EXPECT_EQ(j->Recovered().pending.size(), 3u);
  EXPECT_EQ(j->Recovered().damaged_bytes, last.size() / 2);
  j.reset();
  EXPECT_EQ(ReadAll(dir_ / "CallQueue.journal"), whole);
}

TEST_F(CallJournalTest, OddBytesReadAsDamageNeverAsCalls) {
  const std::string cases[] = {
      std::string("A\xff\xff\xff\xff", 5) + std::string(8, 'x'),  // a length far too large
      JournalDoneRecord({1}).substr(0, 9),
      JournalAddRecord(~std::uint64_t{0}, Call(1)),  // no number would be left after it
      std::string(64, '\0'),
      "not a journal at all",
  };
  for (const std::string& bytes : cases) {
    JournalContent c = ReadJournal(bytes);
    EXPECT_TRUE(c.pending.empty());
    EXPECT_EQ(c.good_bytes + c.damaged_bytes, bytes.size());
  }
}

TEST_F(CallJournalTest, FileIsWrittenAnewOnceManyCallsAreDone) {
  auto q = Restart();
  for (int i = 0; i < 1001; ++i) q->Add(Call(i));
  const auto full = fs::file_size(dir_ / "CallQueue.journal");
  for (int i = 0; i < 10; ++i) {
    q->TakeBatch(100);
    q->Delivered();
  }
  // 1000 done, one waiting: the journal holds that one alone.
  EXPECT_EQ(q->Size(), 1u);
  EXPECT_LT(fs::file_size(dir_ / "CallQueue.journal"), full / 100);
  q.reset();
  auto again = Restart();
  EXPECT_EQ(Waiting(*again), std::vector<std::string>{Call(1000).EventCID});
}

}  // namespace
}  // namespace zucid
