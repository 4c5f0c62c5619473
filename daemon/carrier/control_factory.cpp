/*
 * Decides between the simulated carrier controls and the carriers' ActiveX controls, and creates
 * them. On Windows the choice is read from ZUCID_CARRIER on each call; elsewhere it is always the
 * simulation. A simulated creation first lets the SimLine script fail it, under "Create" for KT
 * and "LgCreate" for LG U+. The ActiveX creators are only declared here.
 */
#include "daemon/carrier/control_factory.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "daemon/carrier/sim/sim_carrier.h"

namespace zucid {

#ifdef _WIN32
namespace internal {
// The ActiveX controls, in kt_control_win.cpp and lg_control_win.cpp.
std::unique_ptr<KtControl> CreateActiveXKtControl(MainLoop& loop, void* parent_window);
std::unique_ptr<LgControl> CreateActiveXLgControl(MainLoop& loop, void* parent_window);
}  // namespace internal
#endif

bool UseSimulatedCarrier() {
#ifdef _WIN32
  const char* carrier = std::getenv("ZUCID_CARRIER");
  // Only the exact, case-sensitive value "sim" selects the simulation; an unset variable or any
  // other value selects ActiveX.
  return carrier && std::strcmp(carrier, "sim") == 0;
#else
  return true;
#endif
}

std::unique_ptr<KtControl> CreateKtControl(MainLoop& loop, void* parent_window) {
  if (UseSimulatedCarrier()) {
    // A scripted failure is thrown before any control exists, so the caller sees it as a failed
    // creation.
    SimLine::Instance().ThrowIfScripted("Create");
    return std::make_unique<SimKtControl>(loop);
  }
#ifdef _WIN32
  return internal::CreateActiveXKtControl(loop, parent_window);
#else
  throw CarrierError("KT control: no ActiveX on this platform", true);
#endif
}

std::unique_ptr<LgControl> CreateLgControl(MainLoop& loop, void* parent_window) {
  if (UseSimulatedCarrier()) {
    SimLine::Instance().ThrowIfScripted("LgCreate");
    return std::make_unique<SimLgControl>(loop);
  }
#ifdef _WIN32
  return internal::CreateActiveXLgControl(loop, parent_window);
#else
  (void)parent_window;
  throw CarrierError("LG U+ control: no ActiveX on this platform", true);
#endif
}

#ifndef _WIN32
// The host cannot load a Windows library: a readable regular file stands for it.
bool ProbeControlLibrary(const std::string& path) {
  // Passing `ec` keeps the call from throwing: a path that cannot be examined simply gives false.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}
#endif

}  // namespace zucid
