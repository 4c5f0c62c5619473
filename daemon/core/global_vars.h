// Process-wide settings of the daemon, fixed at window creation, and the two
// flags of its ending. One instance lives for the whole run. The state of the
// carrier login and of the send worker lives with its owner (carrier's
// LoginState, uplink's ServerSendWorker).
#pragma once

#include <atomic>
#include <string>

#include "build_config.h"

namespace zucid {

struct GlobalVars {
  std::string ConfigPath;
  std::string ApiGubun = "KT";            // exactly "KT" or "LG"
  int ServerMode = build::kServerMode;    // 1 production, 0 development web server
  int SpecialMode = build::kSpecialMode;  // 9999: key-issuance build
  std::string KtAuthKey;

  // Windows announced log-off or shutdown: shorter waits, no screen logging.
  std::atomic<bool> IsSessionEnding{false};
  // The update notice accepted an update: start the updater after the loop.
  std::atomic<bool> RunUpdaterOnExit{false};

  bool IsKeyIssuanceBuild() const { return SpecialMode == 9999; }
  bool IsDevServer() const { return ServerMode == 0; }
};

}  // namespace zucid
