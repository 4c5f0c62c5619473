/*
 * Drives one update run from a delayed timer: once the window is shown, TimerVeloUpdateTimer waits
 * for the daemon, updates the updater itself, then stops the daemon, updates it and starts it
 * again. CheckVersion compares the local file version with the server manifest and stores the
 * manifest's signature in signatures_, which DownloadAndApply needs to verify the package before
 * writing and unpacking it. Every status line goes to Memo1 and lbMsg and is announced to the
 * view, and message pumping in the long steps keeps the window responsive.
 */
#include "updater/main_form.h"

#include <climits>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "build_config.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "platform/update_manifest.h"
#include "updater/file_names.h"

namespace zucid {
namespace {

// Negative sizes become 0 and anything above INT_MAX becomes INT_MAX, so byte counts of any size
// fit the int progress fields.
int ClampToInt(long long n) {
  if (n < 0) return 0;
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// The bytes are taken as UTF-8, so folders with Korean names map to the right path regardless of
// the system code page.
std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// An answer other than 200 fails the download, with its status line as the reason.
std::string StatusError(const HttpResponse& r) {
  std::string text = "HTTP/1.1 " + std::to_string(r.status);
  if (!r.status_text.empty()) text += " " + r.status_text;
  return text;
}

}  // namespace

UpdaterConfig DefaultUpdaterConfig(const std::string& param1) {
  UpdaterConfig c;
  c.program_folder = ExecutableFolder();
  c.self_path = ExecutablePath();
  c.base_url = UpdateBaseUrl();
  c.param1 = param1;
  c.special_mode = build::kSpecialMode;
  return c;
}

TfmMain::TfmMain(MainLoop& loop, UpdaterView& view, UpdaterSystem& system, UpdaterConfig config)
    : loop_(loop), view_(view), system_(system), config_(std::move(config)) {
  // MainConfig reads and writes Config.Ini in the program folder.
  MainConfig.SetFileName("Config.Ini");
  MainConfig.SetIniCommand(TIniCommand::IniRead);
  MainConfig.SetFilePath(config_.program_folder);
}

TfmMain::~TfmMain() {
  // A timer still pending is stopped so its callback, which holds this, cannot run after
  // destruction.
  if (TimerVeloUpdate_ != MainLoop::kNoTimer) loop_.StopTimer(TimerVeloUpdate_);
}

void TfmMain::FormCreate() {
  bCreate = true;
  bRestart = false;
  intGCnt = 0;
  ProgressPosition = 0;
  Memo1.clear();
  Memo1Change();
  AddStatus("잠시 기다려주세요...");
}

void TfmMain::FormShow() {
  if (bCreate) {
    // The work starts kWorkDelayMs (3 s) after the first show only; bCreate, set in FormCreate, is
    // cleared below.
    TimerVeloUpdate_ = loop_.StartTimer(kWorkDelayMs, [this] { TimerVeloUpdateTimer(); });
  }
  bCreate = false;
}

void TfmMain::Memo1Change() {
  lbMsg = Memo1.empty() ? std::string() : Memo1.back();
  view_.StatusChanged();
}

void TfmMain::AddStatus(const std::string& line) {
  Memo1.push_back(line);
  Memo1Change();
}

void TfmMain::StatusAndLog(const std::string& line) {
  AddStatus(line);
  WriteErrLog(line);
}

void TfmMain::SetProgress(int position) {
  ProgressPosition = position;
  view_.ProgressChanged();
}

// Pause(30) lasts about 3 s, handling window messages every 100 ms.
void TfmMain::Pause(int times) {
  for (int i = 0; i < times; ++i) {
    system_.Sleep(100);
    loop_.ProcessPending();
  }
}

void TfmMain::StartDaemonAndEnd() {
  AddStatus("자동 실행 중 입니다.");
  loop_.Quit(0);
  system_.StartProgram(config_.program_folder + kDaemonExe, "");
}

void TfmMain::TimerVeloUpdateTimer() {
  // Stopped and cleared first, so the work runs once and the destructor finds no timer to stop.
  loop_.StopTimer(TimerVeloUpdate_);
  TimerVeloUpdate_ = MainLoop::kNoTimer;

  // The key-issuance build is handed out on its own and never fetches anything.
  if (config_.special_mode == kKeyIssuanceMode) {
    view_.ShowMessage(kKeyIssuanceMessage);
    loop_.Quit(0);
    return;
  }

  // The daemon that started us is ending; give it a while.
  if (!config_.param1.empty()) {
    try {
      const long long pid = IntOrDefault(config_.param1, 0);
      // Waits up to kDaemonWaitMs (10 s) while messages are handled; whether the daemon ended is
      // not examined, and any exception here is dropped.
      if (pid > 0) WaitForProcess(static_cast<unsigned long>(pid), kDaemonWaitMs);
    } catch (...) {
    }
  }

  auto report = [this](const std::exception& e) {
    StatusAndLog("[ERROR] TimerVeloUpdateTimer Exception " + TrimBlanks(e.what()));
  };
  const std::string& base = config_.base_url;
  try {
    if (CheckVersion(kUpdaterName, base + kUpdaterManifestPath)) {
      DownloadAndApply(kUpdaterName, base + kUpdaterPackagePath, "ZuCID_UpdateV.cab");
    }
  } catch (const std::exception& e) {
    // Reported, then on as after a failed self-update: the daemon must run again.
    report(e);
  }
  if (bRestart) return;  // the new updater waits in its folder; the daemon is started

  try {
    // The daemon is stopped and about 3 s pass before its version is checked and its files
    // replaced.
    KillTask(kDaemonExe);
    Pause(30);
    try {
      if (CheckVersion(kDaemonName, base + kDaemonManifestPath)) {
        DownloadAndApply(kDaemonName, base + kDaemonPackagePath, "DuZODAruvU.cab");
        Pause(20);
      }
    } catch (...) {
      // On any failure the daemon is started again before the exception goes on to the outer
      // catch, so it runs again on both paths.
      StartDaemonAndEnd();
      throw;
    }
    StartDaemonAndEnd();
  } catch (const std::exception& e) {
    report(e);
  }
}

bool TfmMain::WaitForProcess(unsigned long pid, unsigned AMilliseconds) {
  // True only when the process ended within the time; pending messages are handled while waiting.
  return system_.WaitForProcess(pid, std::chrono::milliseconds(AMilliseconds),
                                [this] { loop_.ProcessPending(); }) == ProcessWait::kEnded;
}

bool TfmMain::CheckVersion(const std::string& AName, const std::string& AUrl) {
  AddStatus(AName + " 업데이트 체크중..");
  // The old signature is dropped first, so a failed fetch leaves none for this name.
  signatures_.erase(AName);
  // The updater compares its own executable; the daemon compares ZuCIDDaemon.exe in the program
  // folder.
  const std::string local_file = AName == kUpdaterName ? config_.self_path
                                                       : config_.program_folder + kDaemonExe;
  const int local = system_.FileVersionNo(local_file);
  AddStatus(AName + " 현재 버전: " + std::to_string(local));

  HttpTimeouts timeouts;
  timeouts.connect = std::chrono::milliseconds(3000);
  timeouts.response = std::chrono::milliseconds(60000);
  HttpResponse answer;
  try {
    // Only HttpError becomes a false result here; other exceptions reach the caller.
    answer = HttpGet(AUrl, timeouts);
  } catch (const HttpError& e) {
    StatusAndLog("[ERROR] HTTPMethod Exception " + TrimBlanks(e.what()));
    return false;
  }
  if (answer.status != 200) {
    StatusAndLog("통신 실패! 에러 코드: " + std::to_string(answer.status));
    StatusAndLog("[ERROR] HTTP.ResultCode " + std::to_string(answer.status));
    return false;
  }

  int server = -1;
  for (int version : ManifestVersionLines(answer.body)) {
    AddStatus(AName + " 업데이트 버전: " + std::to_string(version));
    server = version;
  }
  // Kept for the package: nothing is unpacked that this does not vouch for.
  signatures_[AName] = ManifestSignature(answer.body);

  // A negative local version is treated as a missing file: no update is tried, and after logging
  // the thread sleeps 2 s.
  const bool newer = local >= 0 && server > local;
  if (newer) {
    AddStatus(AName + " 업데이트 준비중");
  } else if (local >= 0) {
    AddStatus(AName + " 최신버전 사용중");
  } else {
    StatusAndLog(AName + " 파일 없음. 업데이트 할 수 없습니다.");
    system_.Sleep(2000);
  }
  return newer;
}

void TfmMain::DownloadWork(long long transferred) {
  loop_.ProcessPending();
  // transferred is in bytes, on the same scale as ProgressMax from the HEAD answer's length.
  SetProgress(ClampToInt(transferred));
}

void TfmMain::DownloadAndApply(const std::string& AName, const std::string& AUrl,
                               const std::string& AFileName) {
  SetProgress(0);
  const bool self = AName == kUpdaterName;
  // For the updater the target is program_folder + "ZuCID_Update" + separator +
  // "ZuCID_UpdateV.cab".
  const std::string folder = config_.program_folder + (self ? "ZuCID_Update" : "ZuCIDDaemon");
  const std::string target = folder + kPathSeparator + AFileName;

  try {
    std::error_code ec;
    std::filesystem::create_directories(PathOf(folder), ec);  // a failure shows at the save

    HttpTimeouts head_timeouts;
    head_timeouts.connect = std::chrono::milliseconds(30000);
    head_timeouts.response = std::chrono::milliseconds(kDownloadReadTimeoutMs);
    // The HEAD request only supplies the size for ProgressMax; a status other than 200 fails the
    // download.
    HttpResponse head = HttpHead(AUrl, head_timeouts);
    if (head.status != 200) throw HttpError(StatusError(head));
    ProgressMax = ClampToInt(head.content_length);
    view_.ProgressChanged();

    HttpResponse package =
        HttpDownload(AUrl, std::chrono::milliseconds(kDownloadReadTimeoutMs),
                     [this](long long transferred) { DownloadWork(transferred); });
    if (package.status != 200) throw HttpError(StatusError(package));

    // Checked before a byte lands on disk: a package the release key did not
    // sign is never unpacked, so nothing of it can replace a file.
    std::string reason;
    // operator[] gives an empty signature when CheckVersion stored none for this name.
    if (!VerifyPackageSignature(package.body, signatures_[AName], &reason)) {
      StatusAndLog("[ERROR] 서명 확인 실패 " + AFileName + " " + TrimBlanks(reason));
      return;
    }

    std::ofstream out(PathOf(target), std::ios::binary | std::ios::trunc);
    out.write(package.body.data(), static_cast<std::streamsize>(package.body.size()));
    out.close();
    // The stream is checked after close so a failed write or flush is also caught.
    if (!out) throw std::runtime_error("cannot write " + target);
  } catch (const std::exception& e) {
    // Any failure up to here is logged and ends the step with nothing unpacked and bRestart
    // unchanged.
    StatusAndLog("[ERROR] IdHTTP1 Exception " + AFileName + " " + TrimBlanks(e.what()));
    return;
  }

  AddStatus(AName + " 압축파일 다운로드 완료!");
  AddStatus(AName + " 압축해제 진행중");
  // The bar is reset to a 0..100 scale for unpacking.
  ProgressMax = 100;
  SetProgress(0);
  view_.Repaint();

  ExpandCab(AName, target);

  AddStatus(AName + " 압축해제 완료");
  view_.Repaint();

  if (self) {
    // The daemon puts the new updater in place at its next start.
    bRestart = true;
    loop_.Quit(0);
    system_.StartProgram(config_.program_folder + kDaemonExe, "");
    return;
  }
  bRestart = false;
  AddStatus("신규파일 적용중");
  // bUpdateErr is cleared before the first pass over program_folder + "DuZODAruvU"; if that pass
  // sets it, ApplyNewFiles runs once more and its second result is not examined.
  bUpdateErr = false;
  const std::string work = config_.program_folder + kDaemonName;
  ApplyNewFiles(work);
  if (bUpdateErr) {
    AddStatus("신규파일 재적용중");
    ApplyNewFiles(work);
  }
  AddStatus("신규파일 적용완료");
}

}  // namespace zucid
