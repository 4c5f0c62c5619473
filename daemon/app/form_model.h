// The main window's controls as plain data. Logic writes them; the Windows view
// draws them and forwards clicks; tests read them.
#pragma once

#include <string>

#include "daemon/core/control.h"

namespace zucid {

// The small window that announces a newer version (TfmUpdateNotice). At
// most one exists; `exists` is cleared when it is destroyed.
struct UpdateNoticeModel {
  static constexpr int kClientWidth = 366, kClientHeight = 116;
  UpdateNoticeModel();

  bool exists = false;
  std::string caption = "[CID] 자동업데이트 알림";
  int left = 0, top = 0;  // the window's outer position
  Control lblVersion, btn_AutoUpdate;
};

struct FormModel {
  FormModel();

  // The window itself.
  std::string caption = "VO-RUV";
  int left = 0, top = 0;
  int width = 900, height = 650;  // designed client size; narrowed at creation

  Control imgTop, img2, lblTitle, btnWinMin;
  Control btn_OnOff, lb_Stat, lb_Second, btn_Scheduler_On_Off;
  Control lb_Id, ed_ID, lb_Pwd, ed_PW;
  Control ck_View, lbl_View;
  Control btn_Login, ck_AutoLogin, lbl_AutoLogin, lbl_EventConnect;
  Control ck_pw90day, lbl__pw90day;
  Control GroupBox_CID, ProgressBar_CID, lbl_GetEnv;
  Control btnHelp, btn_FindPasswdEx, btn_LineJoin, btn_GetCallList, btn_SetMyInfo;
  Control btnSendWeb, btn_Test_Print, ed_PrintComPort, ed_PrintComRate;
  Control ck_AutoScroll, lbl_AutoScroll;
  // Where the log pane sits; its lines are the activity log's (TfmMain::mm_Msg).
  Control mm_Msg_area;
  Control StatusBar;
  std::string status_panels[2];

  // Outside the visible width.
  Control lb__SvSendTokenKey, ed_SvSendTokenKey, ed_SetFocus;
  Control btn_TEST_235323, btn_Test_1, btn_GetMemberCert, mm_Print;

  UpdateNoticeModel fmUpdateNotice;

  bool dimmed = false;  // the dimming window over the form is up
  std::string tray_hint;
  bool tray_active = false;
};

}  // namespace zucid
