// Asking the update server whether a newer program exists: the manifest rule
// that the daemon and the updater share, and the version check itself.
#pragma once

#include <string>
#include <string_view>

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
};

class UpdateChecker {
 public:
  static constexpr int kConnectTimeoutMs = 3000;
  static constexpr int kResponseTimeoutMs = 60000;
  static constexpr int kMissingFilePauseMs = 2000;

  explicit UpdateChecker(UpdateHost& host) : host_(host) {}

  // Fetches the manifest at `AUrl`; true when it announces a newer version
  // of `AName` than the one installed. Never throws.
  bool UpdateVersionCheck(const std::string& AName, const std::string& AUrl);

  int LocalVersionNo() const { return LocalVersionNo_; }
  int ServerVersionNo() const { return ServerVersionNo_; }

 private:
  bool Check(const std::string& AName, const std::string& AUrl);

  UpdateHost& host_;
  int LocalVersionNo_ = -1;
  int ServerVersionNo_ = -1;
};

}  // namespace zucid
