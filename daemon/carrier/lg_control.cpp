/*
 * Chooses the LG U+ control: the simulated one when UseSimulatedCarrier() holds, after letting its
 * script fail the "LgCreate" step; otherwise the ActiveX control on Windows, and a CarrierError on
 * other platforms.
 */
#include "daemon/carrier/lg_control.h"

#include "daemon/carrier/sim/sim_carrier.h"

namespace zucid {

#ifdef _WIN32
namespace internal {
// The ActiveX control, in lg_control_win.cpp.
std::unique_ptr<LgControl> CreateActiveXLgControl(MainLoop& loop, void* parent_window);
}  // namespace internal
#endif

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

}  // namespace zucid
