/*
 * Checks the update server for a newer program and installs what it sends. Check reads the local
 * version through UpdateHost and the manifest over HTTP, and keeps the server's version and
 * signature in members that FileUpdate later relies on, so a check must come before a download.
 * FileUpdate verifies the package against that signature. SaveAndExtract then writes it as a
 * cabinet, and ExtractUpdateCab unpacks it. StartupHandOff chains these steps at start-up, starts
 * the updater and counts the hand-overs in the config.
 */
#include "daemon/update/update_check.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "daemon/core/except_line.h"
#include "daemon/core/text_util.h"
#include "platform/cabinet.h"
#include "platform/http_client.h"
#include "platform/paths.h"

namespace zucid {
namespace {

namespace fs = std::filesystem;

constexpr char kDownloadFailedBox[] = "[ERROR] 업데이트 진행 불가!\r\n관리자에게 문의하세요.";

// Builds the path from a u8string so that the bytes are read as UTF-8 and not in the narrow system
// encoding.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

bool FileThere(const std::string& utf8) {
  std::error_code ec;
  return fs::is_regular_file(PathOf(utf8), ec);
}

}  // namespace
// Example: PosEx("b", "abcb", 3) searches from index 2, finds index 3 and returns 4. An empty AStr
// always gives 0.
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

// The server fields are cleared first so that a failed check leaves no version or signature from
// an earlier check.
bool UpdateChecker::Check(const std::string& AName, const std::string& AUrl) {
  ServerVersionNo_ = -1;
  ServerSignature_.clear();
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
  ServerSignature_ = ManifestSignature(answer.body);
  // An update is announced only when the local version is known and the server's is strictly
  // greater. Local 12 with server 13 gives true; 12 with 12 gives false.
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

namespace zucid {

std::string UpdateChecker::UpdaterPath() const {
  return program_folder_ + kUpdaterFileName;
}

void UpdateChecker::FileUpdate(const std::string& AUrl) {
  try {
    HttpTimeouts timeouts;
    timeouts.response = std::chrono::milliseconds(kDownloadReadTimeoutMs);
    std::string package;
    try {
      HttpResponse answer = HttpGet(AUrl, timeouts);
      if (answer.status != 200) {
        // A non-200 answer becomes an HttpError so that it takes the same log-and-warn path.
        throw HttpError("HTTP/1.1 " + std::to_string(answer.status) + " " + answer.status_text);
      }
      package = std::move(answer.body);
    } catch (const HttpError& e) {
      host_.AddMemo("[ERROR] HTTP Exception 업데이트 진행 불가! " + Trim(e.what()));
      host_.ShowWarning(kDownloadFailedBox);
      return;
    }
    // Nothing of a package touches the disk before its signature holds: it
    // came over plain HTTP, and what it brings runs with administrator rights.
    std::string why;
    if (!VerifyPackageSignature(package, ServerSignature_, &why)) {
      host_.AddMemo("[ERROR] 업데이트 파일 서명 확인 실패! 업데이트 진행 불가! " + why);
      host_.ShowWarning(kDownloadFailedBox);
      return;
    }
    SaveAndExtract(package);
  } catch (const std::exception& e) {
    host_.AddMemo(ExceptLine("FileUpdate", e));
  }
}

void UpdateChecker::SaveAndExtract(const std::string& package) {
  const std::string target = program_folder_ + "ZuCID_UpdateV.cab";
  {
    std::ofstream out(PathOf(target), std::ios::binary | std::ios::trunc);
    out.write(package.data(), static_cast<std::streamsize>(package.size()));
    out.close();
    // Checked after close so that a failure of either the write or the close is caught.
    if (!out) {
      host_.AddMemo("[ERROR] HTTP Exception 업데이트 진행 불가! cannot write " + target);
      host_.ShowWarning(kDownloadFailedBox);
      return;
    }
  }
  ExtractUpdateCab(target);
}

void UpdateChecker::ExtractUpdateCab(const std::string& APath) {
  try {
    // Upper-casing matches ".cab" in any letter case; a path without it is left alone.
    if (PosEx(".CAB", ToUpperAscii(APath)) == 0) return;
    // The caller sees the outcome in the files that are there or not.
    ExtractCabinet(APath, program_folder_, nullptr);
    std::error_code ignored;
    // A cabinet that cannot be deleted is left behind without a message.
    fs::remove(PathOf(APath), ignored);
  } catch (...) {
  }
}

void UpdateChecker::CopyUpdaterExe() {
  const std::string folder = program_folder_ + "ZuCID_Update";
  const std::string fresh = folder + kPathSeparator + kUpdaterFileName;
  if (!FileThere(fresh)) return;
  // The updater that left the new copy starts the daemon as it ends, and its
  // own file stays in use until it has: a refused copy is tried again for a
  // while, or the daemon would hand over to the old updater once more.
  std::string why;
  bool copied = false;
  // Makes up to 100 tries with 100 ms pauses between them, about ten seconds of waiting in all,
  // before the failure is logged.
  for (int attempt = 0; attempt < kUpdaterCopyAttempts && !copied; ++attempt) {
    if (attempt > 0) host_.Sleep(kUpdaterCopyRetryMs);
    copied = CopyFileOver(fresh, UpdaterPath(), &why);
  }
  if (!copied) {
    host_.AddMemo("[except] VuZuDUD_Uvedav.exe Copy : " + Trim(why));
    return;
  }
  // The folder is removed only after a good copy, so a failed copy is tried again on the next
  // call.
  RemoveFolderTree(folder);
}

bool UpdateChecker::StartupHandOff(int loop_count, Config& cfg) {
  try {
    // This first copy picks up an updater left by a previous run, before the hand-over limit is
    // checked.
    CopyUpdaterExe();
    // After ten hand-overs in a row, the daemon runs normally whatever the server announces.
    if (loop_count >= kMaxHandOffsInARow) return false;
    const std::string base = UpdateBaseUrl();
    if (!UpdateVersionCheck("DuZODAruvU", base + kDaemonManifestPath)) return false;
    if (!FileThere(UpdaterPath())) FileUpdate(base + kDaemonPackagePath);
    CopyUpdaterExe();
    if (!FileThere(UpdaterPath())) {
      host_.ShowWarning("업데이트를 진행 할 수 없습니다.");
      return false;
    }
    // The count is raised before the updater starts, so the next start knows how many hand-overs
    // came before it.
    Quietly([&] { cfg.WriteInteger("AUTOUPDATE", "CNT", loop_count + 1); });
    host_.StartUpdater();
    return true;
  } catch (const std::exception&) {
    host_.ShowWarning("[경고] \"자동업데이트\" 모듈 오류 발생!");
    return false;
  }
}

void UpdateChecker::RemoveWorkFolders() {
  for (const char* name : {"ZuCIDDaemon", "DuZODAruvU"}) {
    const std::string dir = program_folder_ + name;
    if (FolderExists(dir)) RemoveFolderTree(dir);
  }
}

}  // namespace zucid
