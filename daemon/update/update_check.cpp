#include "daemon/update/update_check.h"

#include <chrono>
#include <exception>

#include "daemon/core/except_line.h"
#include "daemon/core/text_util.h"
#include "platform/http_client.h"

namespace zucid {
int PosEx(std::string_view ASub, std::string_view AStr, int AOffset) {
  if (AOffset < 1 || static_cast<std::size_t>(AOffset) > AStr.size()) return 0;
  std::size_t at = AStr.find(ASub, static_cast<std::size_t>(AOffset - 1));
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

bool UpdateChecker::UpdateVersionCheck(const std::string& AName, const std::string& AUrl) {
  try {
    return Check(AName, AUrl);
  } catch (const std::exception& e) {
    host_.AddMemo(ExceptLine("UpdateVersionCheck", e));
    return false;
  }
}

bool UpdateChecker::Check(const std::string& AName, const std::string& AUrl) {
  ServerVersionNo_ = -1;
  HttpTimeouts timeouts;
  timeouts.connect = std::chrono::milliseconds(kConnectTimeoutMs);
  timeouts.response = std::chrono::milliseconds(kResponseTimeoutMs);

  LocalVersionNo_ = VersionNumber(host_.LocalVersionText(AName));
  if (!host_.FirstShow()) host_.AddMemo(AName + " 현재 버전 : " + std::to_string(LocalVersionNo_));
  host_.SetStatusText(" VER : " + host_.DaemonVersionText());

  HttpResponse answer;
  try {
    answer = HttpGet(AUrl, timeouts);
  } catch (const HttpError& e) {
    host_.AddMemo("[except] 현재 버전 체크 Exception : " + Trim(e.what()));
    return false;
  }
  if (answer.status != 200) {
    host_.AddMemo("[UpdateVersionCheck] 통신 실패! 에러 코드 : " + std::to_string(answer.status));
    host_.AddMemo("[UpdateVersionCheck] HTTP.ResultCode " + std::to_string(answer.status));
    return false;
  }

  ServerVersionNo_ = ManifestVersion(answer.body);
  if (LocalVersionNo_ >= 0 && ServerVersionNo_ > LocalVersionNo_) {
    host_.AddMemo(AName + " 업데이트 준비중 : " + std::to_string(LocalVersionNo_) + " → " +
                  std::to_string(ServerVersionNo_));
    return true;
  }
  if (LocalVersionNo_ <= -1) {
    host_.AddMemo(AName + " 파일 없음. 업데이트 할 수 없습니다.");
    host_.Sleep(kMissingFilePauseMs);
  }
  return false;
}

}  // namespace zucid
