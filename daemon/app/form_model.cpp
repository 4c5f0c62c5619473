/*
 * Sets up the designed texts, positions and sizes of the main window's controls and of the
 * update-notice window. A width or height of 0 marks an auto-sized label, which the painter
 * measures from its text. The group box's members (the progress bar, the rights label and the
 * buttons) carry coordinates relative to the group rather than to the form. The print memo starts
 * out holding the sample receipt's lines.
 */
#include "daemon/app/form_model.h"

#include "daemon/printing/sample_receipt.h"

namespace zucid {
namespace {

// Omitting width and height leaves them at 0, which the painter takes as an auto-sized label.
Control Make(std::string text, int left, int top, int width = 0, int height = 0) {
  Control c;
  c.text = std::move(text);
  c.left = left;
  c.top = top;
  c.width = width;
  c.height = height;
  return c;
}

Control Checked(Control c) {
  c.checked = true;
  return c;
}

Control Hidden(Control c) {
  c.visible = false;
  return c;
}

}  // namespace

UpdateNoticeModel::UpdateNoticeModel() {
  lblVersion = Make("", 24, 24, 313, 17);
  btn_AutoUpdate = Make("자동업데이트 실행", 104, 55, 161, 41);
}

FormModel::FormModel() {
  imgTop = Make("", 1, 1, 898, 38);
  img2 = Make("", 5, 4, 32, 32);
  lblTitle = Make("ZU KT CID", 46, 15, 339, 12);
  // The minimise box is right-aligned: 900 minus an 8-pixel margin minus its 27-pixel width puts
  // it at 865.
  btnWinMin = Make("", 900 - 8 - 27, 8, 27, 22);
  btn_OnOff = Make("서버 전송 쓰레드 : 시작", 8, 42, 170, 25);
  lb_Stat = Make("상태 :", 201, 49);
  lb_Second = Make("0", 242, 49);
  // The colour is 0xRRGGBB, the form ToColorRef expects.
  lb_Second.color = 0xC8E3FF;
  btn_Scheduler_On_Off = Make("자동실행 상태 ON", 318, 42, 117, 25);
  lb_Id = Make("아이디 :", 10, 106);
  ed_ID = Make("", 80, 101, 354, 21);
  lb_Pwd = Make("비밀번호 :", 10, 135);
  ed_PW = Make("", 80, 130, 354, 21);
  ck_View = Checked(Make("", 319, 70, 17, 17));
  lbl_View = Make("실행시 메인 보기", 341, 73);
  btn_Login = Make("로그인", 8, 169, 75, 25);
  ck_AutoLogin = Make("", 98, 173, 17, 17);
  lbl_AutoLogin = Make("자동 로그인", 116, 176);
  lbl_EventConnect = Make("[CID] 상태 :", 227, 176, 208, 12);
  ck_pw90day = Checked(Make("", 98, 196, 17, 17));
  lbl__pw90day = Make("비밀번호 3개월 변경 정책 무시", 116, 199);
  GroupBox_CID = Make("", 8, 218, 427, 104);
  // The progress bar starts hidden; the painter draws the marquee only while it is visible.
  ProgressBar_CID = Hidden(Make("", 2, 2, 422, 5));
  lbl_GetEnv = Make("[CID] 권한 : ", 8, 16);
  btnHelp = Make("도움말", 6, 34, 120, 25);
  btn_FindPasswdEx = Make("비밀번호 찾기 및 초기화", 132, 34, 160, 25);
  btn_LineJoin = Make("신규 회선청약", 298, 34, 120, 25);
  btn_GetCallList = Make("수신/발신 이력 조회 : 최근 300건", 6, 68, 286, 25);
  btn_SetMyInfo = Make("환경설정", 298, 68, 120, 25);
  btnSendWeb = Hidden(Make("TEST : 랜덤 콜번호 큐 생성", 8, 327, 154, 25));
  btn_Test_Print = Make("영수증 TEST: ", 168, 350, 144, 25);
  ed_PrintComPort = Make("COM3", 318, 351, 50, 21);
  ed_PrintComRate = Make("9600", 374, 351, 50, 21);
  ck_AutoScroll = Checked(Make("", 8, 358, 17, 17));
  lbl_AutoScroll = Make("로그 자동 스크롤", 27, 361);
  // The designed width 900 - 9 - 8 = 883 ends 8 pixels from the edge, and ChildRect recomputes it
  // from the actual width.
  mm_Msg_area = Make("", 9, 381, 900 - 9 - 8, 236);
  mm_Msg_area.read_only = true;
  // The status bar takes the bottom 30 pixels of the 650-pixel height.
  StatusBar = Make("", 0, 650 - 30, 900, 30);

  lb__SvSendTokenKey = Make("서버전송유저토큰키 :", 460, 106);
  ed_SvSendTokenKey = Make("", 580, 101, 300, 21);
  // The focus holder is read-only, hidden and placed outside the visible width.
  ed_SetFocus = Hidden(Make("SetFocus", 460, 140, 100, 21));
  ed_SetFocus.read_only = true;
  btn_TEST_235323 = Make("TEST : apiS 셋팅", 460, 170, 200, 25);
  btn_Test_1 = Make("TEST : 알림 : 3초후", 460, 200, 200, 25);
  btn_GetMemberCert = Make("TEST : 자동업데이트 알림 : 3초후", 460, 230, 200, 25);
  mm_Print = Make("", 460, 270, 420, 300);
  const auto& receipt = SampleReceiptLines();
  for (std::size_t i = 0; i < receipt.size(); ++i) {
    // The receipt lines are joined with CRLF, which the multi-line edit needs, and no break is
    // added after the last one.
    if (i > 0) mm_Print.text += "\r\n";
    mm_Print.text += receipt[i];
  }
}

}  // namespace zucid
