// Process-wide state of the daemon. One instance lives for the whole run and
// is handed to everything that needs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "build_config.h"

namespace zucid {

struct GlobalVars {
  // Set at window creation.
  std::string ConfigPath;
  std::string ApiGubun = "KT";            // exactly "KT" or "LG"
  int ServerMode = build::kServerMode;    // 1 production, 0 development web server
  int SpecialMode = build::kSpecialMode;  // 9999: key-issuance build
  std::string KtAuthKey;

  // Windows announced log-off or shutdown: shorter waits, no screen logging.
  std::atomic<bool> IsSessionEnding{false};
  // The update notice accepted an update: start the updater after the loop.
  std::atomic<bool> RunUpdaterOnExit{false};

  // Login state: written on the main thread only, polled by the web login task.
  std::atomic<bool> IsCidLoggedIn{false};
  std::atomic<bool> IsLoginBusy{false};
  std::atomic<int> CidConnectState{-1};
  // Consecutive KT login requests answered 1601; main thread only.
  int ReLoginCount = 0;
  // The ID of the last login request; written on the main thread, read by the web start command.
  std::mutex CidLoginIdLock;
  std::string CidLoginId;

  // Server send worker state; every access holds ServerSendLock, never across a wait.
  std::mutex ServerSendLock;
  int ServerSendState = 0;
  bool ServerSendStopRequested = false;
  std::int64_t ErrCnt = 0;

  // Sequence key handed over by the point-of-sale page.
  std::mutex CidSeqLock;
  std::string CidSeq;

  bool IsKeyIssuanceBuild() const { return SpecialMode == 9999; }
};

}  // namespace zucid
