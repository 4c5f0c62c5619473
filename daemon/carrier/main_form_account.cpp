// The carrier's own account services beside the login panel: help, a new line,
// password recovery and settings (KT's control windows, LG U+'s web pages), and
// the two login option boxes.
#include "build_config.h"
#include "daemon/core/config.h"
#include "daemon/app/main_form.h"
#include "daemon/core/text_util.h"
#include "platform/dialogs.h"

namespace zucid {
namespace {

std::string Backoffice(const char* path) { return std::string(build::kLgBackofficeUrl) + path; }

}  // namespace

// When env_ holds a question callback, it takes over from the yes/no dialog, so the question can
// be answered without a window.
bool TfmMain::Ask(const std::string& text, const std::string& caption) {
  return env_.question ? env_.question(text, caption) : AskYesNo(text, caption);
}

// A failing action must not reach the message loop; the shop owner sees why in the log.
void TfmMain::Guarded(const char* place, const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    AddMemo(std::string("[except] ") + place + " : " + Trim(e.what()));
  }
}

// Errors here, including a missing KT control after the creation attempt, become a log line
// through Guarded. Carriers other than KT and LG do nothing.
void TfmMain::btnHelpClick() {
  Guarded("btnHelpClick", [this] {
    if (g_.ApiGubun == "KT") {
      KtSeeIdComponentCreate();
      if (!kt_control_) throw CarrierError("KT 컨트롤이 없습니다.", false);
      kt_control_->HelpEx(g_.ServerMode);
    } else if (g_.ApiGubun == "LG") {
      OpenUrl(Backoffice("/premium/backoffice/main.su.html?act=help_list"));
    }
  });
}

void TfmMain::btn_LineJoinClick() {
  Guarded("btn_LineJoinClick", [this] {
    if (g_.ApiGubun == "KT") {
      // KT needs the auth key before its control is even created, while LG goes straight to the
      // business web page.
      if (g_.KtAuthKey.empty()) {
        ShowBox("[인증키] 누락!", "[CID] 알림");
        return;
      }
      KtSeeIdComponentCreate();
      if (!kt_control_) throw CarrierError("KT 컨트롤이 없습니다.", false);
      kt_control_->LineJoin(g_.KtAuthKey);
    } else if (g_.ApiGubun == "LG") {
      OpenUrl(build::kLgBusinessUrl);
    }
  });
}

void TfmMain::btn_FindPasswdExClick() {
  Guarded("btn_FindPasswdExClick", [this] {
    if (g_.ApiGubun == "KT") {
      // Only a logged-in KT user is asked to confirm, since this form may end the session;
      // declining stops before the control is created.
      if (g_.IsCidLoggedIn) {
        if (!Ask("이 폼을 실행하면 API \"세션\"이 종료될 수 있습니다!\r\n\"Yes\"를 눌렀다면 반드시 "
                 "직접 \"로그아웃\" 했다가 \r\n다시 \"로그인\" 버튼을 클릭 하세요!\r\n\r\n이 폼을 "
                 "실행하시겠습니까?",
                 "[CID] 알림")) {
          return;
        }
        AddMemo("[비밀번호 찾기 및 초기화] 기능 실행 : API \"세션\" 종료");
      }
      KtSeeIdComponentCreate();
      if (!kt_control_) throw CarrierError("KT 컨트롤이 없습니다.", false);
      kt_control_->FindPasswdEx(g_.ServerMode);
    } else if (g_.ApiGubun == "LG") {
      OpenUrl(Backoffice("/premium/backoffice/chgauth.html"));
    }
  });
}

void TfmMain::btn_SetMyInfoClick() {
  Guarded("btn_SetMyInfoClick", [this] {
    // This login check applies to both carriers, unlike the checks in the other account buttons.
    if (!g_.IsCidLoggedIn) {
      ShowBox("로그인이 필요합니다!", "[CID] 알림");
      return;
    }
    if (g_.ApiGubun == "KT") {
      KtSeeIdComponentCreate();
      if (!kt_control_) throw CarrierError("KT 컨트롤이 없습니다.", false);
      kt_control_->SetMyInfo();
    } else if (g_.ApiGubun == "LG") {
      OpenUrl(Backoffice("/"));
    }
  });
}

// Ticking the box saves at once. Unticking dims the form while the user is asked, and Undim lifts
// the dimming on every way out, including an exception.
void TfmMain::ck_AutoLoginClick() {
  try {
    if (form_.ck_AutoLogin.checked) {
      config().WriteBool("LOGIN", "AUTOLOGIN", true);
      return;
    }
    form_.dimmed = true;
    if (env_.view) env_.view->SetDimmed(true);
    struct Undim {
      TfmMain& f;
      ~Undim() {
        f.form_.dimmed = false;
        if (f.env_.view) f.env_.view->SetDimmed(false);
      }
    } undim{*this};
    if (Ask("\"자동 로그인\"을 해제하시겠습니까?\r\n다음 실행 시 수동으로 로그인해야 "
            "합니다.\r\n(웹 "
            "로그인 요청시 \"자동 로그인\" 자동 체크됩니다)",
            "[CID] 알림")) {
      config().WriteBool("LOGIN", "AUTOLOGIN", false);
    } else {
      // Ticked again without running this handler for that change.
      form_.ck_AutoLogin.checked = true;
      Refresh();
    }
  } catch (const std::exception& e) {
    AddMemo("[except] ck_AutoLoginClick : " + Trim(e.what()));
  }
}

void TfmMain::ck_pw90dayClick() {
  try {
    // Saves the box's current state whatever the carrier, although the box is shown only for KT.
    config().WriteBool("LOGIN", "PW90DAY", form_.ck_pw90day.checked);
  } catch (const std::exception& e) {
    AddMemo("[except] ck_pw90dayClick : " + Trim(e.what()));
  }
}

}  // namespace zucid
