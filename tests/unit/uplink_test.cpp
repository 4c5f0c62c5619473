// The server send worker against a real HTTP server on loopback: batches of
// 100 on consecutive ticks, the server's error answer and the hold-back after
// it, an unreachable server, a missing token, and starting and stopping.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/core/json_text.h"
#include "daemon/uplink/server_send.h"
#include "tests/unit/uplink_test_peer.h"
#include "tools/web_server/stand_in_web_server.h"

namespace zucid {
namespace {

using namespace std::chrono_literals;
using tools::Answer;
using tools::StandInWebServer;

// Logged lines are kept under mu_ because the worker may call AddMemo while a test reads them
// through Lines or Count; the other fields are plain values the worker reads or writes and the
// tests poll.
class TestHost : public UplinkHost {
 public:
  void AddMemo(const std::string& msg) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(msg);
  }
  std::string ServerUrl() const override { return url; }
  std::string UserToken() const override { return token; }
  void SetSendButtonCaption(const std::string& c) override { caption = c; }
  void SetSecondsLabel(const std::string& t) override { seconds = t; }
  bool SendCallHistory() override { return true; }
  // A fixed tag, so the expected log lines can begin with "<4321".
  int RandomTag() override { return 4321; }
  CallQueue* Queue() override { return &queue; }

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  int Count(const std::string& needle) const {
    int n = 0;
    for (const auto& l : Lines()) n += l.find(needle) != std::string::npos;
    return n;
  }

  std::string url, token = "9D2E0F68-A17C-4B93-8E56-C0D4F2A91E37";
  std::string caption, seconds;
  CallQueue queue;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Builds record i the same way every time, so expected bodies can be rebuilt with Slice. The
// caller is "010" plus i padded to eight digits, so i=0 gives "01000000000". The result is "200"
// for even i and "201" for odd i, and the dbid is "DB" plus i.
TCIDData Record(int i) {
  char caller[16];
  std::snprintf(caller, sizeof caller, "010%08d", i);
  return {"2026-12-09 14:00:00",    caller, "0212345678", i % 2 ? "201" : "200",
          "DB" + std::to_string(i), ""};
}

class UplinkTest : public ::testing::Test {
 protected:
  // Only the inputs are set here; the worker is built later in Start, so each test can change
  // host_, login_ or the queue before the worker first reads them.
  void SetUp() override {
    login_.IsCidLoggedIn = true;
    g_.ApiGubun = "KT";
    g_.ServerMode = 1;
    host_.url = server_.base_url();
  }
  // Ends the worker first, while the loop, host and server it was given still exist.
  void TearDown() override { worker_.reset(); }

  // The button toggles the worker, so this one click starts it and a later click on the returned
  // reference stops it.
  ServerSendWorker& Start(std::chrono::milliseconds tick) {
    worker_ = std::make_unique<ServerSendWorker>(*loop_, g_, login_, host_);
    worker_->set_tick(tick);
    worker_->btn_OnOffClick();
    return *worker_;
  }
  // Serves the main loop until done() holds or t runs out, and returns which happened. With a
  // predicate that is always false, it is a timed wait that still serves the loop.
  bool Pump(const std::function<bool()>& done, std::chrono::milliseconds t = 20s) {
    return loop_->RunUntil(done, t);
  }
  void Fill(int n) {
    for (int i = 0; i < n; ++i) host_.queue.Add(Record(i));
  }
  // Takes everything still queued, in queue order; the limit is above any count used here.
  std::vector<TCIDData> Drain() { return host_.queue.TakeBatch(1000000); }
  // The tests treat 0 as stopped and 1 as started.
  int State() {
    return worker_->status().State();
  }
  std::int64_t ErrCnt() {
    return worker_->status().ErrCnt();
  }

  StandInWebServer server_;
  std::unique_ptr<MainLoop> loop_ = MainLoop::Create();
  GlobalVars g_;
  TestHost host_;
  LoginState login_;
  std::unique_ptr<ServerSendWorker> worker_;
};

// Records from up to but not including to, which is the content a batch is expected to carry.
std::vector<TCIDData> Slice(int from, int to) {
  std::vector<TCIDData> v;
  for (int i = from; i < to; ++i) v.push_back(Record(i));
  return v;
}

TEST_F(UplinkTest, SendsBatchesOfAHundredOnConsecutiveTicks) {
  Fill(250);
  Start(100ms);
  // Waits for at least three posts and then asserts exactly three, so a fourth, empty post would
  // fail the test.
  ASSERT_TRUE(Pump([&] { return server_.Posts("call.asp").size() >= 3; }));
  auto posts = server_.Posts("call.asp");
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].body, CallBatchJson(Slice(0, 100), "KT"));
  EXPECT_EQ(posts[1].body, CallBatchJson(Slice(100, 200), "KT"));
  EXPECT_EQ(posts[2].body, CallBatchJson(Slice(200, 250), "KT"));
  // rfind with position 0 is a prefix test: the first body must open with record 0, fields in this
  // order. Result "200" appears here with eventStatus "1201".
  EXPECT_EQ(
      posts[0].body.rfind("{\"datas\":[{\"eventType\":\"KT\",\"eventDate\":\"2026-12-09 14:00:00\","
                          "\"caller\":\"01000000000\",\"callee\":\"0212345678\",\"result\":\"200\","
                          "\"eventStatus\":\"1201\",\"dbid\":\"DB0\"},{",
                          0),
      0u);
  // The token travels as the apiKey query parameter, not in a header.
  EXPECT_EQ(posts[0].target, "/api/cid/call.asp?apiKey=" + host_.token);
  EXPECT_EQ(posts[0].headers["content-type"], "application/json");
  EXPECT_EQ(posts[0].headers["accept-charset"], "UTF-8");
  // Three ticks, three attempts: no tick in between was spent failing.
  EXPECT_EQ(host_.Count("<4321 : 2> [ServerSend] [CID] 데이터큐 서버로 100건 묶음 전송 시도..."),
            2);
  // 250 records split 100, 100, 50, so only the last batch reports 50.
  EXPECT_EQ(host_.Count("<4321 : 3> [ServerSend] [CID] 데이터큐 50건 전송 완료!"), 1);
  EXPECT_EQ(host_.Count("<4321 : 1> [ServerSend] [CID] 데이터큐 001 : {\"eventType\":\"KT\""), 3);
  EXPECT_EQ(host_.queue.Size(), 0u);
  EXPECT_EQ(host_.caption, "서버 전송 쓰레드 : 실행중");
}

TEST_F(UplinkTest, ServerErrorKeepsEveryRecordAndHoldsBackUntilTheServerAnswers) {
  Answer error;
  error.kind = Answer::Kind::kError;
  error.status = 500;
  error.error_code = "E01";
  error.error_body = "bad key";
  server_.SetAnswer(error);
  Fill(5);
  Start(30ms);
  ASSERT_TRUE(
      Pump([&] { return server_.Posts("call.asp").size() == 1 && host_.queue.Size() == 5; }));
  EXPECT_EQ(host_.Count("<4321> [ServerSend] [CID] 데이터큐 서버 응답 에러 : ErrCnt=1 | Code=500 | "
                        "Text=E01 | Msg=bad key"),
            1);
  EXPECT_EQ(
      host_.Count("<4321 : 5> [ServerSend] [CID] 데이터큐 전송 실패로 5건 데이터큐에 복구됨."), 1);
  EXPECT_EQ(ErrCnt(), 1);

  // Held back: ticks pass without a post.
  const std::string ticks_before = host_.seconds;
  // First waits for the seconds label to move past its starting value, then 300 ms more, so ticks
  // have surely passed while the post count stays at one.
  Pump([&] { return host_.seconds != ticks_before && host_.seconds != "0"; }, 5s);
  Pump([] { return false; }, 300ms);
  EXPECT_EQ(server_.Posts("call.asp").size(), 1u);

  // Once the server answers again, the once-a-cycle probe lets the records go,
  // in their own order.
  server_.SetAnswer(Answer{});
  // The longer limit allows for the probe that runs only once a cycle.
  ASSERT_TRUE(Pump([&] { return server_.Posts("call.asp").size() == 2; }, 30s));
  EXPECT_EQ(server_.Posts("call.asp")[1].body, CallBatchJson(Slice(0, 5), "KT"));
  // One good answer brings the error count back to zero.
  EXPECT_EQ(ErrCnt(), 0);
}

TEST_F(UplinkTest, UnreachableServerLosesNothing) {
  {
    // The server stops at the end of this block but its URL is kept, so posts go to a port nothing
    // serves.
    StandInWebServer gone;
    host_.url = gone.base_url();
  }
  Fill(3);
  Start(30ms);
  // Connection failures are logged but are not counted in ErrCnt, unlike the error answer in the
  // test above.
  ASSERT_TRUE(Pump([&] { return host_.Count("<4321> [ServerSend] 서버 접속 불가") >= 3; }));
  EXPECT_EQ(ErrCnt(), 0);
  // Stopping the worker first means Drain cannot race a batch being taken; the three records must
  // be back in their original order.
  worker_.reset();
  EXPECT_EQ(Drain(), Slice(0, 3));
}

TEST_F(UplinkTest, EmptyTokenDropsTheBatch) {
  host_.token.clear();
  Fill(2);
  Start(30ms);
  ASSERT_TRUE(Pump([&] {
    return host_.Count(
               "<4321 : 3> [ServerSend] [CID] 데이터큐 : (테스트 혹은 직접로그인 모드) 무조건 "
               "True") == 1;
  }));
  // With no token the batch is taken and dropped: the queue is empty and nothing reached the
  // server.
  EXPECT_EQ(host_.queue.Size(), 0u);
  EXPECT_TRUE(server_.Posts("call.asp").empty());
}

TEST_F(UplinkTest, NothingIsSentWhileLoggedOut) {
  login_.IsCidLoggedIn = false;
  Fill(2);
  Start(30ms);
  // Waits until the seconds label reads "5"; through all those ticks, no record may leave while
  // logged out.
  Pump([&] { return host_.seconds == "5"; }, 10s);
  EXPECT_TRUE(server_.Posts("call.asp").empty());
  EXPECT_EQ(host_.queue.Size(), 2u);
}

TEST_F(UplinkTest, KoreanSolidusAndAnAstralCharacterAreSentEscaped) {
  host_.queue.Add({"2026-12-09 14:00:00", "홍길동/010", "😀", "201", "a\"b", "not sent"});
  Start(30ms);
  ASSERT_TRUE(Pump([&] { return server_.Posts("call.asp").size() == 1; }));
  EXPECT_EQ(server_.Posts("call.asp")[0].body,
            "{\"datas\":[{\"eventType\":\"KT\",\"eventDate\":\"2026-12-09 14:00:00\","
            "\"caller\":\"\\uD64D\\uAE38\\uB3D9\\/010\",\"callee\":\"\\uD83D\\uDE00\","
            "\"result\":\"201\",\"eventStatus\":\"1200\",\"dbid\":\"a\\\"b\"}]}");
}

TEST_F(UplinkTest, TheButtonStopsAndRestartsTheWorker) {
  ServerSendWorker& w = Start(30ms);
  // Waits until two seconds have been counted, so the worker is running before it is stopped.
  ASSERT_TRUE(Pump([&] { return host_.seconds == "2"; }));
  w.btn_OnOffClick();
  // Stopping resets the label to "0" and logs the stop line once.
  ASSERT_TRUE(Pump([&] { return State() == 0 && host_.caption == "서버 전송 쓰레드 : 시작"; }));
  EXPECT_EQ(host_.seconds, "0");
  EXPECT_EQ(host_.Count("서버 전송 쓰레드 : 종료"), 1);
  w.btn_OnOffClick();
  // Restarting sets the state to 1 at once, before the loop is pumped.
  EXPECT_EQ(State(), 1);
  ASSERT_TRUE(Pump([&] { return host_.Count("서버 전송 쓰레드 : 시작") == 2; }));
  EXPECT_EQ(host_.caption, "서버 전송 쓰레드 : 실행중");
}

// Four threads toggle the button 40 times each while a fifth adds 300 records, and a watcher
// samples running_bodies; at no sample may more than one body be running.
TEST_F(UplinkTest, StartAndStopFromManyThreadsRunsOneWorkerAtATime) {
  worker_ = std::make_unique<ServerSendWorker>(*loop_, g_, login_, host_);
  worker_->set_tick(5ms);
  std::atomic<bool> done{false};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        worker_->btn_OnOffClick();
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) host_.queue.Add(Record(i));
  });
  std::thread watch([&] {
    while (!done) {
      most = std::max(most.load(), worker_->running_bodies());
      std::this_thread::yield();
    }
  });
  for (auto& t : threads) t.join();
  // Serves the loop for 200 ms so work posted by the clicks can finish before sampling stops.
  Pump([] { return false; }, 200ms);
  done = true;
  watch.join();
  EXPECT_LE(most.load(), 1);
  // The final state depends on how the clicks interleaved, so one more click is made only if the
  // worker is still running.
  if (State() != 0) worker_->btn_OnOffClick();
  EXPECT_TRUE(Pump([&] { return State() == 0; }));
  // Every record is either still queued or was posted; none was lost or doubled.
  std::size_t posted = 0;
  for (const auto& p : server_.Posts("call.asp")) {
    // A body holds one '{' for the outer object plus one per record, because Record's fields
    // contain no braces. A 100-record post therefore counts 101 - 1 = 100.
    posted += static_cast<std::size_t>(std::count(p.body.begin(), p.body.end(), '{')) - 1;
  }
  // Queued plus posted must be exactly 300: no record lost and none posted twice.
  EXPECT_EQ(posted + host_.queue.Size(), 300u);
}

}  // namespace
}  // namespace zucid
