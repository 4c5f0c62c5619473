#include "daemon/update/update_check.h"

#include <chrono>
#include <exception>
#include <limits>

#include "daemon/core/except_line.h"
#include "daemon/core/text_util.h"
#include "platform/http_client.h"

namespace zucid {
namespace {

constexpr std::string_view kVersionMarker = "#version=";

}  // namespace

int VersionNumber(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return -1;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return -1;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return -1;
  return static_cast<int>(value);
}

int ManifestVersion(std::string_view body) {
  int version = -1;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = body.size();
    std::string line = Trim(body.substr(start, end - start));
    if (line.compare(0, kVersionMarker.size(), kVersionMarker) == 0) {
      version = VersionNumber(std::string_view(line).substr(kVersionMarker.size()));
    }
    // CR LF is one break; an empty line between them would be ignored anyway.
    start = end + 1;
  }
  return version;
}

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
