#include "daemon/carrier/kt_control.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "daemon/carrier/sim/sim_carrier.h"
#include "daemon/core/text_util.h"

namespace zucid {

namespace internal {

void RaiseEvent(const char* event, std::function<void(const std::string&)> log_line,
                const std::function<void()>& raise) noexcept {
  auto report = [&](const std::string& message) {
    if (log_line) log_line(std::string("[except] ") + event + " : " + Trim(message));
  };
  try {
    try {
      raise();
    } catch (const std::exception& e) {
      report(e.what());
    } catch (...) {
      report("unknown exception");
    }
  } catch (...) {
    // The log line failed as well; there is nowhere left to tell.
  }
}

}  // namespace internal

#ifdef _WIN32
namespace internal {
// The ActiveX control, in kt_control_win.cpp.
std::unique_ptr<KtControl> CreateActiveXKtControl(MainLoop& loop, void* parent_window);
}  // namespace internal
#endif

bool UseSimulatedCarrier() {
#ifdef _WIN32
  const char* carrier = std::getenv("ZUCID_CARRIER");
  return carrier && std::strcmp(carrier, "sim") == 0;
#else
  return true;
#endif
}

std::unique_ptr<KtControl> CreateKtControl(MainLoop& loop, void* parent_window) {
  if (UseSimulatedCarrier()) {
    SimLine::Instance().ThrowIfScripted("Create");
    return std::make_unique<SimKtControl>(loop);
  }
#ifdef _WIN32
  return internal::CreateActiveXKtControl(loop, parent_window);
#else
  throw CarrierError("KT control: no ActiveX on this platform", true);
#endif
}

#ifndef _WIN32
// The host cannot load a Windows library: a readable regular file stands for it.
bool ProbeControlLibrary(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}
#endif

}  // namespace zucid
