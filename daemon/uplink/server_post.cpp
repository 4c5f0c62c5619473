/*
 * Posts a JSON body to the web server and keeps the count of the server's error answers.
 * PostToServer probes the URL, then posts with the token as the apiKey query parameter. A 200
 * answer resets the count; any other answer bumps it and is logged with ServerErrorDetail's text.
 */
#include "daemon/uplink/server_post.h"

#include <nlohmann/json.hpp>

#include "platform/http_client.h"

namespace zucid {
namespace {

// The text of a member of the server's error reply; empty when missing or
// not a scalar.
std::string MemberText(const nlohmann::json& obj, const char* name) {
  // Numbers and booleans come back as their JSON text, e.g. 42 gives "42" and true gives "true";
  // null, arrays and objects give empty.
  auto it = obj.find(name);
  if (it == obj.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number() || it->is_boolean()) return it->dump();
  return {};
}

}  // namespace

int ServerSendStatus::State() const {
  std::lock_guard<std::mutex> lock(ServerSendLock);
  return ServerSendState;
}

bool ServerSendStatus::StopRequested() const {
  std::lock_guard<std::mutex> lock(ServerSendLock);
  return ServerSendStopRequested;
}

std::int64_t ServerSendStatus::ErrCnt() const {
  std::lock_guard<std::mutex> lock(ServerSendLock);
  return ErrCnt_;
}

void ServerSendStatus::ResetErrCnt() {
  std::lock_guard<std::mutex> lock(ServerSendLock);
  ErrCnt_ = 0;
}

// The increment and the read share one lock, so two errors after a reset return 1 and 2 even from
// different threads.
std::int64_t ServerSendStatus::CountError() {
  std::lock_guard<std::mutex> lock(ServerSendLock);
  return ++ErrCnt_;
}

std::string ServerErrorDetail(const HttpResponse& resp) {
  std::string text = resp.status_text, message;
  // Parsing without exceptions: a body that is not JSON becomes a discarded value, which is not an
  // object, so Text keeps the status text.
  nlohmann::json reply = nlohmann::json::parse(resp.body, nullptr, false);
  if (reply.is_object()) {
    text = MemberText(reply, "errorCode");
    message = MemberText(reply, "errorBody");
  }
  // E.g. status 500 with {"errorCode":"E1","errorBody":"bad"} gives " | Code=500 | Text=E1 |
  // Msg=bad".
  return " | Code=" + std::to_string(resp.status) + " | Text=" + text + " | Msg=" + message;
}

PostOutcome PostToServer(const ServerPost& post, ServerSendStatus& status,
                         const std::function<void(const std::string&)>& log) {
  const std::string& P = post.prefix;
  if (CheckUrlReachable(post.base_url + post.file) && !post.token.empty()) {
    const std::string url = post.base_url + post.file + "?apiKey=" + post.token;
    if (post.dev) log(P + "[ServerSend] [CID] " + post.what + " URL 호출 : " + url);
    HttpResponse resp = PostJson(url, post.body);
    if (resp.status == 200) {
      status.ResetErrCnt();
      return PostOutcome::kPosted;
    }
    const std::int64_t err = status.CountError();
    log(P + "[ServerSend] [CID] " + post.what + " 서버 응답 에러 : ErrCnt=" + std::to_string(err) +
        ServerErrorDetail(resp));
    return PostOutcome::kFailed;
  }
  // With both set, only the probe can have failed: kFailed, so the caller keeps the data.
  if (!post.base_url.empty() && !post.token.empty()) {
    log(P + "[ServerSend] 서버 접속 불가");
    return PostOutcome::kFailed;
  }
  return PostOutcome::kNoServer;
}

}  // namespace zucid
