#include "daemon/windows/control_registration.h"

namespace zucid {

// Registration is not done yet: the control files must be registered by
// their installer. The lines say so, so that a shop's log shows it.
void ControlRegistration::RegisterControl(const std::string& file, const std::string& date_key) {
  log_("[등록] " + file + " : 등록 확인 생략 (" + date_key + ")");
}

void ControlRegistration::UnregisterControl(const std::string& file, const std::string& date_key) {
  log_("[등록] " + file + " : 등록 해제 생략 (" + date_key + ")");
}

std::string GetFileVersionFull(const std::string&) { return {}; }

}  // namespace zucid
