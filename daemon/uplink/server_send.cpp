#include "daemon/uplink/server_send.h"

#include <cstdio>
#include <exception>

#include "daemon/core/auto_reset.h"
#include "daemon/core/json_text.h"
#include "daemon/core/text_util.h"
#include "platform/http_client.h"

namespace zucid {
namespace {

std::string Count(const char* pattern, std::size_t n) {
  char buf[256];
  std::snprintf(buf, sizeof buf, pattern, static_cast<int>(n));
  return buf;
}

}  // namespace

ServerSendWorker::ServerSendWorker(MainLoop& loop, const GlobalVars& g, const LoginState& login,
                                   UplinkHost& host)
    : loop_(loop), g_(g), login_(login), host_(host) {}

ServerSendWorker::~ServerSendWorker() {
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->terminate = true;
  }
  shared_->wake.notify_all();
  RequestStop();
  // A worker may be waiting for the main thread; keep it served until it ends.
  std::list<std::unique_ptr<Run>> runs;
  {
    std::lock_guard<std::mutex> lock(runs_mu_);
    runs.swap(runs_);
  }
  for (auto& run : runs) {
    if (loop_.IsMainThread()) {
      loop_.RunUntil([&] { return run->finished.load(); }, std::chrono::seconds(60));
    }
    if (run->thread.joinable()) run->thread.join();
  }
}

void ServerSendWorker::OnMain(MainLoop::Task task) {
  if (loop_.IsMainThread()) {
    task();
  } else {
    loop_.Post(std::move(task));
  }
}

void ServerSendWorker::ReapFinished() {
  std::lock_guard<std::mutex> lock(runs_mu_);
  for (auto it = runs_.begin(); it != runs_.end();) {
    if ((*it)->finished) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = runs_.erase(it);
    } else {
      ++it;
    }
  }
}

bool ServerSendWorker::RequestStop() {
  std::lock_guard<std::mutex> lock(status_.ServerSendLock);
  if (status_.ServerSendState == 0) return false;
  status_.ServerSendStopRequested = true;
  return true;
}

void ServerSendWorker::EnsureRunning() {
  if (status_.State() == 0) btn_OnOffClick();
}

void ServerSendWorker::btn_OnOffClick() {
  {
    std::lock_guard<std::mutex> lock(status_.ServerSendLock);
    if (status_.ServerSendState != 0) {
      status_.ServerSendStopRequested = true;
      return;
    }
    // Counted as running from here on, so that a second start request that
    // races this one can only ask it to stop, never start a second worker.
    status_.ServerSendState = 1;
  }
  OnMain([this] {
    host_.SetSendButtonCaption("서버 전송 쓰레드 : 실행중");
    host_.AddMemo("서버 전송 쓰레드 : 시작");
  });
  ReapFinished();
  auto run = std::make_unique<Run>();
  Run* raw = run.get();
  try {
    std::lock_guard<std::mutex> lock(runs_mu_);
    run->thread = std::thread(&ServerSendWorker::Body, this, raw);
    runs_.push_back(std::move(run));
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(status_.ServerSendLock);
    status_.ServerSendState = 0;
    host_.AddMemo("[except] 서버 전송 쓰레드 : " + Trim(e.what()));
  }
}

void ServerSendWorker::ResumeIfServerAnswers(bool log_it) {
  if (status_.ErrCnt() == 0) return;
  if (!CheckUrlReachable(host_.ServerUrl() + "call.asp")) return;
  status_.ResetErrCnt();
  if (log_it) host_.AddMemo("[ServerSend] 서버 응답 확인 : 전송 재개");
}

void ServerSendWorker::Body(Run* run) {
  ++shared_->running_bodies;
  using Clock = std::chrono::steady_clock;
  int cycle = 0;
  bool history_done = false;
  bool first_pass = true;
  Clock::time_point mark = Clock::now();
  try {
    while (!shared_->terminate) {
      // Whole ticks elapsed since the mark; the fraction is dropped.
      const Clock::time_point now = Clock::now();
      cycle += static_cast<int>((now - mark) / tick_);
      mark = now;

      if (!first_pass && cycle < kCycleTicks) {
        if (status_.StopRequested()) break;
        {
          // The tick's pause; only the window going away cuts it short.
          std::unique_lock<std::mutex> lock(shared_->mu);
          if (shared_->wake.wait_for(lock, tick_, [&] { return shared_->terminate.load(); })) break;
        }
        // One hand-over to the main thread a tick: the uploads, then the label.
        const int shown = cycle + 1;
        const bool ran = loop_.Send([&] {
          if (status_.ErrCnt() == 0) {
            if (!history_done) history_done = host_.SendCallHistory();
            ProcessServerQueue();
          }
          host_.SetSecondsLabel(std::to_string(shown));
        });
        if (!ran) break;  // the main loop is gone
      } else {
        first_pass = false;
        cycle = 0;
        {
          std::lock_guard<std::mutex> lock(status_.ServerSendLock);
          if (status_.ServerSendStopRequested) break;
          status_.ServerSendState = 1;
        }
        // Holding back after a server error: look once a cycle whether the
        // server answers again, so queued calls do not wait for the next call.
        if (status_.ErrCnt() > 0) loop_.Send([&] { ResumeIfServerAnswers(true); });
      }
    }
  } catch (const std::exception& e) {
    host_.AddMemo("[except] 서버 전송 쓰레드 : " + Trim(e.what()));
  }
  {
    std::lock_guard<std::mutex> lock(status_.ServerSendLock);
    status_.ServerSendStopRequested = false;
    status_.ServerSendState = 0;
  }
  --shared_->running_bodies;
  loop_.Send([this] {
    host_.SetSendButtonCaption("서버 전송 쓰레드 : 시작");
    host_.SetSecondsLabel("0");
    host_.AddMemo("서버 전송 쓰레드 : 종료");
  });
  run->finished = true;
}

bool ServerSendWorker::ProcessServerQueue() {
  if (!login_.IsCidLoggedIn || isProc_Send_Queue) return false;
  AutoReset<bool> busy(isProc_Send_Queue, true);
  const std::string tag = std::to_string(host_.RandomTag());
  const std::string P = "<" + tag + "> ";
  auto Pn = [&](int n) { return "<" + tag + " : " + std::to_string(n) + "> "; };
  bool success = false;
  std::vector<TCIDData> batch;
  try {
    CallQueue* queue = host_.Queue();
    if (queue) batch = queue->TakeBatch(kBatchSize);
    if (batch.empty()) return false;

    const std::string event_type = g_.ApiGubun;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      char num[16];
      std::snprintf(num, sizeof num, "%03d", static_cast<int>(i + 1));
      LogLine(Pn(1) + "[ServerSend] [CID] 데이터큐 " + num + " : " +
              CallRecordJson(batch[i], event_type));
    }
    ServerPost post;
    post.body = CallBatchJson(batch, event_type);
    try {
      LogLine(Pn(2) +
              Count("[ServerSend] [CID] 데이터큐 서버로 %d건 묶음 전송 시도...", batch.size()));
      post.dev = g_.IsDevServer();
      if (post.dev) LogLine(P + "[Call Json] " + "\r\n" + GetJsonPretty(post.body, 2));
      post.base_url = host_.ServerUrl();
      post.token = host_.UserToken();
      post.file = "call.asp";
      post.what = "데이터큐";
      post.prefix = P;
      switch (PostToServer(post, status_, [this](const std::string& l) { LogLine(l); })) {
        case PostOutcome::kPosted:
          success = true;
          LogLine(Pn(3) + Count("[ServerSend] [CID] 데이터큐 %d건 전송 완료!", batch.size()));
          break;
        case PostOutcome::kNoServer:
          success = true;
          LogLine(Pn(3) +
                  "[ServerSend] [CID] 데이터큐 : (테스트 혹은 직접로그인 모드) 무조건 True");
          break;
        case PostOutcome::kFailed:
          break;
      }
    } catch (const std::exception& e) {
      LogLine(P + "[except] ProcessServerQueue 1 : " + e.what());
    }
  } catch (const std::exception& e) {
    LogLine(P + "[except] ProcessServerQueue 2 : " + Trim(e.what()));
  }

  // A batch the server has (or that is dropped by design) leaves the journal.
  if (success && !batch.empty()) {
    try {
      if (CallQueue* queue = host_.Queue()) queue->Delivered();
    } catch (const std::exception& e) {
      LogLine(P + "[except] ProcessServerQueue 2 : " + Trim(e.what()));
    }
  }
  // A batch that did not go out goes back behind what arrived meanwhile, in
  // its own order, so the server never sees a shop's calls reversed.
  if (!success && !batch.empty()) {
    try {
      const std::size_t n = batch.size();
      if (CallQueue* queue = host_.Queue()) queue->PutBack(std::move(batch));
      LogLine(Pn(5) + Count("[ServerSend] [CID] 데이터큐 전송 실패로 %d건 데이터큐에 복구됨.", n));
    } catch (const std::exception& e) {
      LogLine(P + "[except] ProcessServerQueue 2 : " + Trim(e.what()));
    }
  }
  return success;
}

}  // namespace zucid
