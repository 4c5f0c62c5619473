#include "daemon/windows/control_registration.h"

namespace zucid {

// The carrier controls are Windows files: on the host there is nothing to register.
std::unique_ptr<RegistrationSystem> MakeRegistrationSystem() { return nullptr; }

}  // namespace zucid
