// Asking the update server whether a newer program exists: the manifest rule
// that the daemon and the updater share, and the version check itself.
#pragma once

#include <string>
#include <string_view>

#include "daemon/core/config.h"
#include "platform/update_manifest.h"

namespace zucid {

// 1-based position of the first `ASub` in `AStr` at or after `AOffset`; 0 when
// there is none or the offset lies outside the text.
int PosEx(std::string_view ASub, std::string_view AStr, int AOffset = 1);

// What the check needs from the rest of the program. Main thread.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  virtual void AddMemo(const std::string& line) = 0;
  // The version number (the minor field, as decimal text) of the installed
  // program `AName` stands for: the running updater for "ZuCID_Update", the
  // daemon's executable in the program folder otherwise; empty when missing.
  virtual std::string LocalVersionText(const std::string& AName) = 0;
  // The same text for the daemon's executable, for the status bar.
  virtual std::string DaemonVersionText() = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  // False until the main window has been shown once: the start-up check.
  virtual bool FirstShow() = 0;
  // Blocks the main thread; tests count it.
  virtual void Sleep(int ms) = 0;
  // The "[CID] 알림" warning box over the main window; waits for OK.
  virtual void ShowWarning(const std::string& text) = 0;
  // Starts the updater beside the daemon, elevated, with the daemon's process
  // id and quoted path; whether it really started is not known.
  virtual void StartUpdater() = 0;
};

class UpdateChecker {
 public:
  static constexpr int kConnectTimeoutMs = 3000;
  static constexpr int kResponseTimeoutMs = 60000;
  static constexpr int kMissingFilePauseMs = 2000;

  static constexpr int kDownloadReadTimeoutMs = 5000;
  // How long a new updater's copy is tried while the old one is still ending.
  static constexpr int kUpdaterCopyAttempts = 100;
  static constexpr int kUpdaterCopyRetryMs = 100;
  // Start-ups in a row that may hand over before one runs normally.
  static constexpr int kMaxHandOffsInARow = 10;

  // `program_folder` ends in the path separator.
  UpdateChecker(UpdateHost& host, std::string program_folder)
      : host_(host), program_folder_(std::move(program_folder)) {}

  // Fetches the manifest at `AUrl`; true when it announces a newer version
  // of `AName` than the one installed. Never throws.
  bool UpdateVersionCheck(const std::string& AName, const std::string& AUrl);

  // Downloads the package at `AUrl` as "ZuCID_UpdateV.cab" in the program
  // folder and unpacks it there, once its bytes match the signature of the
  // manifest read by the last check. Failures are logged and shown.
  void FileUpdate(const std::string& AUrl);
  // Unpacks the cabinet `APath` into the program folder and deletes it.
  void ExtractUpdateCab(const std::string& APath);
  // Puts a new updater that the updater left in its folder into place.
  void CopyUpdaterExe();

  // The start-up's update step once the count of hand-overs in a row is
  // known: true when the updater was started and the daemon must end.
  bool StartupHandOff(int loop_count, Config& cfg);
  // A normal start: the updater's work folders go.
  void RemoveWorkFolders();

  int LocalVersionNo() const { return LocalVersionNo_; }
  int ServerVersionNo() const { return ServerVersionNo_; }
  std::string UpdaterPath() const;

 private:
  bool Check(const std::string& AName, const std::string& AUrl);
  void SaveAndExtract(const std::string& package);

  UpdateHost& host_;
  std::string program_folder_;
  int LocalVersionNo_ = -1;
  int ServerVersionNo_ = -1;
  // The signature line of the last manifest read.
  std::string ServerSignature_;
};

}  // namespace zucid
