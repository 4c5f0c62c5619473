// KT's side of the line: its control, the login request with its immediate
// codes, the login and connection answers, the 1601 retry, the 301 kick-out
// and KT's incoming calls.
#pragma once

#include <memory>
#include <string>

#include "daemon/carrier/carrier_session.h"
#include "daemon/carrier/kt_control.h"
#include "daemon/core/loop_timer.h"

namespace zucid {

class CarrierLine;

class KtSession final : public CarrierSession {
 public:
  // Automatic logins in a row that a carrier answering 301 gets before the
  // daemon gives up and says so, as it does after repeated 1601s.
  static constexpr int kMaxKickOuts = 3;
  static constexpr int kMaxNetworkRetries = 3;

  explicit KtSession(CarrierLine& line);
  ~KtSession() override;

  const char* Gubun() const override { return "KT"; }
  const char* ControlFile() const override { return "KTOpenAPI.dll"; }
  const char* ControlDateKey() const override { return "KTOpenAPI_DLL_Date"; }
  const char* CallListCaption() const override { return "수신/발신 이력 조회 : 최근 300건"; }
  void ShowControlVersion() override;
  void CreateControl() override { KtSeeIdComponentCreate(); }
  bool HasControl() const override { return control_ != nullptr; }
  void Logout() override { control_->Logout(); }
  std::string Login(const std::string& id, const std::string& password) override {
    return KTCIDLOGIN(id, password);
  }
  bool ShowsPw90Day() const override { return true; }
  void Help() override;
  void LineJoin() override;
  void FindPasswd(bool logged_in) override;
  void SetMyInfo() override;

  void KtSeeIdComponentCreate();
  std::string KTCIDLOGIN(const std::string& EdKtLoginId, const std::string& EdKtPass);
  void ctrlKTOpenAPIEventLogin(int nResult);
  void ctrlKTOpenAPIEventConnect(int nResult);
  void ctrlKTOpenAPIEventCID(const std::string& EventCID, const std::string& sCallee,
                             const std::string& sResult, const std::string& sClSeqno,
                             const std::string& sEventData);
  void Timer_ReLoginTimer();

  KtControl* ctrlKTOpenAPI() { return control_.get(); }
  LoopTimer& Timer_ReLogin() { return timer_relogin_; }

 private:
  // The control, created on first need; throws when it cannot be.
  KtControl& Control();
  // The request failed: log, idle panel, box.
  void FailRequest(const std::string& message, int code);
  // The answer failed: log, idle panel, box.
  void FailAnswer(const std::string& message, int code);
  void KickOutAndLoginAgain(int code);
  void RetryAfterNetworkError(int code);
  void AlreadyLoggedIn(int code, const std::string& remembered_env);
  void LoggedIn(int code);
  void ShowRole();
  void ShowApiVersion();

  CarrierLine& line_;
  std::unique_ptr<KtControl> control_;
  LoopTimer timer_relogin_;
};

// The message of a KT code as the login request reports it; null for a code
// the table does not hold.
const char* KtRequestMessage(int code);
// As the login answer reports it: "정의되지 않은 코드 : " + code for the rest.
std::string KtAnswerMessage(int code);

}  // namespace zucid
