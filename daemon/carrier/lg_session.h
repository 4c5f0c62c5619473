// LG U+'s side of the line: its control, created at the first login, the
// login request and its answer, network errors and LG U+'s incoming calls.
// Its account services are pages of LG U+'s web site.
#pragma once

#include <memory>
#include <string>

#include "daemon/carrier/carrier_session.h"
#include "daemon/carrier/lg_control.h"

namespace zucid {

class CarrierLine;

class LgSession final : public CarrierSession {
 public:
  explicit LgSession(CarrierLine& line);
  ~LgSession() override;

  const char* Gubun() const override { return "LG"; }
  const char* ControlFile() const override { return "LGUBaseOpenApi.ocx"; }
  const char* ControlDateKey() const override { return "LGOpenAPI_DLL_Date"; }
  const char* CallListCaption() const override { return "수신/발신 이력 조회"; }
  // The LG U+ control itself waits for the first LG U+ login.
  void ShowControlVersion() override { ShowFileVersion(); }
  void CreateControl() override { LgSeeIdComponentCreate(); }
  bool HasControl() const override { return control_ != nullptr; }
  void Logout() override { control_->DisconnectServer(); }
  std::string Login(const std::string& id, const std::string& password) override {
    return LGCIDLOGIN(id, password);
  }
  bool ShowsPw90Day() const override { return false; }
  void Help() override;
  void LineJoin() override;
  void FindPasswd(bool logged_in) override;
  void SetMyInfo() override;

  void LgSeeIdComponentCreate();
  std::string LGCIDLOGIN(const std::string& EdLgLoginId, const std::string& EdLgPass);
  void ctrlLGOpenAPIEventSendLoginResult(const std::string& bstrLoginResult);
  void ctrlLGOpenAPIEventSendNetworkError();
  void ctrlLGOpenAPIEventSendRing(const std::string& bstrRingEvent);

  LgControl* ctrlLGOpenAPI() { return control_.get(); }

 private:
  void LoggedIn();
  void ShowFileVersion();

  CarrierLine& line_;
  std::unique_ptr<LgControl> control_;
};

}  // namespace zucid
