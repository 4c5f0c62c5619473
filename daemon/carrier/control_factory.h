// The one place that decides which carrier controls the daemon uses: the
// simulated ones (always on the host, ZUCID_CARRIER=sim on Windows) or the
// carriers' ActiveX controls.
#pragma once

#include <memory>
#include <string>

#include "daemon/carrier/kt_control.h"
#include "daemon/carrier/lg_control.h"

namespace zucid {

class MainLoop;

bool UseSimulatedCarrier();

// Create the control on `parent_window` (the main window's HWND on Windows;
// unused by the simulated controls). Throw CarrierError.
std::unique_ptr<KtControl> CreateKtControl(MainLoop& loop, void* parent_window);
// The LG U+ control sits out of sight (width 0, height 0, at -9999, -9999).
std::unique_ptr<LgControl> CreateLgControl(MainLoop& loop, void* parent_window);

// Loads and unloads the control's file to see that its dependencies are there.
// False when it cannot be loaded. Throws CarrierError when the probe itself fails.
bool ProbeControlLibrary(const std::string& path);

}  // namespace zucid
