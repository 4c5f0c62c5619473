// TfmMain's file work: unpacking a package into its work folder, moving the
// unpacked files over the installed ones, ending the programs that hold them,
// and the daily error log.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/cabinet.h"
#include "platform/paths.h"
#include "updater/file_names.h"
#include "updater/main_form.h"

namespace zucid {
namespace {

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

std::string WithoutTrailingSeparator(std::string folder) {
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

std::string TwoDigits(int n, int width = 2) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%0*d", width, n);
  return buf;
}

// "yyyy-mm-dd hh:nn:ss.zzz"
std::string SectionTime(const LocalDateTime& t) {
  return TwoDigits(t.year, 4) + "-" + TwoDigits(t.month) + "-" + TwoDigits(t.day) + " " +
         TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second) + "." +
         TwoDigits(t.millisecond, 3);
}

}  // namespace

void TfmMain::ExpandCab(const std::string& AName, const std::string& ACabPath) {
  std::string upper = ACabPath;
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  if (upper.find(".CAB") == std::string::npos) return;

  // Entries overwrite files that are there, as the package expects.
  const std::string target =
      WithoutTrailingSeparator(config_.program_folder) + kPathSeparator + AName;
  std::string error;
  bool ok = ExtractCabinet(ACabPath, target, &error,
                           [this](const std::string& name, std::uint64_t pos, std::uint64_t tot) {
                             UpgradeCABFileDecompressProgress(name, pos, tot);
                           });
  if (!ok) {
    WriteErrLog("[ERROR] Cab_Expanding " + TrimBlanks(error));
    return;
  }
  std::error_code ec;
  std::filesystem::remove(PathOf(ACabPath), ec);
  if (ec) WriteErrLog("[ERROR] Cab_Expanding " + TrimBlanks(ec.message()));
}

void TfmMain::UpgradeCABFileDecompressProgress(const std::string& FileName, std::uint64_t pos,
                                               std::uint64_t tot) {
  try {
    if (FileName != edFileName) {
      AddStatus("압축해제 중 - " + FileName);
      edFileName = FileName;
    }
    // Halves go to the even neighbour (the default rounding mode).
    if (tot > 0) SetProgress(static_cast<int>(std::nearbyint(double(pos) / double(tot) * 100.0)));
  } catch (...) {
  }
}

void TfmMain::ApplyNewFiles(const std::string& AFolder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(PathOf(AFolder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::directory_entry entry = *it;
    std::error_code kind_ec;
    if (entry.is_directory(kind_ec)) {
      // Depth first; its files land in the program folder like the others.
      ApplyNewFiles(Utf8Of(entry.path()));
      continue;
    }
    ApplyOne(AFolder, Utf8Of(entry.path().filename()));
  }
}

void TfmMain::ApplyOne(const std::string& AFolder, const std::string& name) {
  const std::string T = InstalledName(name);
  const std::string source = AFolder + kPathSeparator + name;
  const std::string target = config_.program_folder + T;
  AddStatus("업데이트 적용 중 - " + T);

  // Ending the processes of this name would end us before the daemon runs
  // again; new updaters reach their place through their own folder.
  if (SameFileName(T, FileNameOf(config_.self_path))) {
    AddStatus("업데이트 건너뜀 (실행 중인 업데이트 프로그램) - " + T);
    return;
  }

  if (system_.MoveFile(source, target)) {
    AddStatus("업데이트 적용 완료 1 - " + T);
    return;
  }
  StatusAndLog("업데이트 적용 실패 1 - " + T);
  StatusAndLog("업데이트 적용 재시도 1 - " + T);
  KillTask(T);
  system_.Sleep(100);
  system_.Sleep(200);

  std::error_code ec;
  if (!IsExecutableEntry(T)) {
    if (system_.MoveFile(source, target)) {
      StatusAndLog("업데이트 적용 완료 2 - " + T);
      std::filesystem::remove(PathOf(source), ec);
    } else {
      StatusAndLog("업데이트 적용 실패 2 - " + T);
      bUpdateErr = true;
    }
    return;
  }

  // A program that was just ended may hold its file a little longer; one
  // that is started again and again would keep us here for ever, so the
  // retries stop after a while and the old file stays.
  const auto started = system_.SteadyNow();
  for (int counter = 2;; ++counter) {
    const std::string n = std::to_string(counter);
    StatusAndLog("업데이트 적용 재시도 중 " + n + " - " + T);
    AddStatus(source + "  " + target);
    if (system_.MoveFile(source, target)) {
      AddStatus("업데이트 재시도 완료 " + n + " - " + T);
      WriteErrLog("업데이트 재시도 완료  " + n + " - " + T);
      std::filesystem::remove(PathOf(source), ec);
      return;
    }
    AddStatus("업데이트 재시도 실패 " + n + " - " + T);
    WriteErrLog("업데이트 재시도 실패  " + n + " - " + T);
    if (system_.SteadyNow() - started >= config_.exe_retry_limit) {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(config_.exe_retry_limit).count();
      StatusAndLog("업데이트 적용 포기 - " + T + " (" + std::to_string(seconds) +
                   "초 동안 사용 중, 기존 파일 유지)");
      return;
    }
    for (int i = 0; i < 201; ++i) {
      loop_.ProcessPending();
      system_.Sleep(10);
    }
  }
}

bool TfmMain::KillTask(const std::string& AExeName) { return system_.KillTask(AExeName); }

void TfmMain::WriteErrLog(const std::string& AMessage) {
  const std::string folder = config_.program_folder + "UpdateErrLog";
  std::error_code ec;
  std::filesystem::create_directories(PathOf(folder), ec);
  MainConfig.SetFilePath(folder + kPathSeparator);
  MainConfig.SetFileName(FormatDay(system_.Now()) + "_ZuCIDUpdate.Log");
  // The time is read again for the section: the file name's day and the
  // entry's time are two readings of the clock.
  MainConfig.WriteString(SectionTime(system_.Now()), "Log", AMessage);  // a lost entry is not reported
  MainConfig.SetFilePath(config_.program_folder);
}

}  // namespace zucid
