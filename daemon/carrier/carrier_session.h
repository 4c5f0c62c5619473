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
  // The control's file beside the program, and the Config.ini key that
  // remembers the date of the file last registered.
  virtual const char* ControlFile() const = 0;
  virtual const char* ControlDateKey() const = 0;
  // The caption of the call-history button for this carrier.
  virtual const char* CallListCaption() const = 0;
  // The control's version into the status bar once the carrier is chosen
  // (KT creates its control for it).
  virtual void ShowControlVersion() = 0;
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
