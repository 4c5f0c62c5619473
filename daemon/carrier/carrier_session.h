// One carrier's side of the line: its control, its login request and its
// account services. The line picks one session by the carrier selector
// ApiGubun; everything that is the same for both carriers stays in the line.
#pragma once

#include <string>

namespace zucid {

class CarrierSession {
 public:
  virtual ~CarrierSession() = default;

  // "KT" or "LG", as ApiGubun names the carrier.
  virtual const char* Gubun() const = 0;
  // Makes the carrier usable: the control files' registration, the panel's
  // look for this carrier, and what it shows of its control.
  virtual void Select() = 0;
  // Creates the control unless it exists (KtSeeIdComponentCreate,
  // LgSeeIdComponentCreate); the log says why when it cannot.
  virtual void CreateControl() = 0;
  virtual bool HasControl() const = 0;
  // Asks the control to end the login; errors are the caller's to ignore.
  virtual void Logout() = 0;
  // The login request with the panel's ID and password; "1" once the request
  // was made, whatever its outcome: the signal to save the login settings.
  virtual std::string Login(const std::string& id, const std::string& password) = 0;
  // ck_pw90day and its label belong to KT's panel only.
  virtual bool ShowsPw90Day() const = 0;

  // The carrier's account services; they throw what the control throws.
  virtual void Help() = 0;
  virtual void LineJoin() = 0;
  // `logged_in`: the line holds a session that the action may end.
  virtual void FindPasswd(bool logged_in) = 0;
  virtual void SetMyInfo() = 0;
};

}  // namespace zucid
