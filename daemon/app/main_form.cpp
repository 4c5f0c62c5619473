#include "daemon/app/main_form.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "build_config.h"
#include "daemon/core/text_util.h"
#include "platform/dialogs.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "platform/shell.h"

namespace zucid {

std::string NormalizeBaseUrl(std::string_view url) {
  std::string s = Trim(url);
  if (s.empty()) return s;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s + "/";
}

bool RunUpdaterIfRequested(const GlobalVars& g, const std::string& exe_folder,
                           const std::string& exe_path) {
  if (!g.RunUpdaterOnExit) return false;
  char args[64 + 4096];
  std::snprintf(args, sizeof args, "%lu \"%s\"", CurrentProcessId(), exe_path.c_str());
  ShellRunAs(exe_folder + "ZuCID_Update" + kExeSuffix, args);
  return true;
}

TfmMain::TfmMain(MainLoop& loop, GlobalVars& g, Env env)
    : loop_(loop),
      g_(g),
      env_(std::move(env)),
      log_(loop, env_.exe_folder + "log", g.IsSessionEnding, env_.now),
      tmr_start_(loop, kStartTimerMs, [this] { tmr_StartTimer(); }),
      tmr_check_auto_update_(loop, kAutoUpdateTimerMs, [this] { tmr_CheckAutoUpdateTimer(); }),
      tmr_test_1_(loop, 3000, [this] { tmr_Test_1Timer(); }),
      timer_relogin_(loop, 100, [this] { Timer_ReLoginTimer(); }),
      timer_check_event_login_(loop, 30000, [this] { Timer_Check_EventLoginTimer(); }),
      timer_progress_bar_(loop, 10, [this] { Timer_ProgressBarTimer(); }),
      call_history_(
          g, [this] { return kt_control_.get(); }, *this, *this, isProc_Send_CallList),
      worker_(loop, g, *this, isProc_Send_Queue) {
  log_.auto_scroll = [this] { return form_.ck_AutoScroll.checked; };
}

TfmMain::~TfmMain() {
  if (!destroyed_) FormDestroy();
}

void TfmMain::Refresh() {
  if (env_.view) env_.view->Refresh();
}

void TfmMain::Sleep(int ms) {
  if (env_.sleep) {
    env_.sleep(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

void TfmMain::LogExcept(const std::string& place, const std::exception& e) {
  AddMemo("[except] " + place + " : " + Trim(e.what()));
}

void TfmMain::FormCreate() {
  try {
    AntiDebugCheck();
    g_.ConfigPath = env_.exe_folder + "Config.ini";
    CreateCallQueue();
    log_.StartLogThread();  // the log file lock lives inside the writer

    AddMemo(kRuler);
    AddMemo("[프로그램 시작]");
    AddMemo(kRuler);

    SelectCarrier();

    first_show_ = false;
    isProc_Send_Queue = false;
    isProc_Send_CallList = false;

    form_.width = 450;
    CentreOnPrimaryMonitor();

    SelectServer();

    AddMemo(form_.lblTitle.text);
    form_.tray_hint = form_.lblTitle.text;

    rng_.seed(std::random_device{}() ^ static_cast<unsigned>(std::time(nullptr)));
    {
      std::lock_guard<std::mutex> lock(g_.ServerSendLock);
      g_.ServerSendState = 0;
    }
    g_.IsCidLoggedIn = false;
  } catch (const std::exception& e) {
    LogExcept("FormCreate", e);
  }
  if (env_.view) env_.view->ApplyBounds();
  Refresh();
}

void TfmMain::SelectCarrier() {
  if (g_.IsKeyIssuanceBuild()) {
    g_.ApiGubun = "KT";
    form_.lblTitle.text = "ZU KT CID";
    return;
  }
  std::string gubun = ToUpperAscii(Trim(config().ReadString("SYSTEM", "API_GUBUN", "KT")));
  if (gubun == "KT" || gubun == "LG") {
    g_.ApiGubun = gubun;
  } else {
    AddMemo("보정 : Config.ini API_GUBUN 누락으로 기본 값 KT 로 변경");
    g_.ApiGubun = "KT";
  }
  form_.lblTitle.text = "ZU " + g_.ApiGubun + " CID";
}

void TfmMain::CentreOnPrimaryMonitor() {
  Rect m = PrimaryMonitor().bounds;
  form_.left = m.left + (m.width - form_.width) / 2;
  form_.top = m.top + (m.height - form_.height) / 2;
}

void TfmMain::SelectServer() {
  constexpr std::uint32_t kYellow = 0xFFFF00;
  if (g_.IsKeyIssuanceBuild()) {
    g_.ServerMode = 0;
    g_.KtAuthKey = build::kKtDevKey;
    server_url_.clear();
    form_.lblTitle.text = "[상용키발급용] [ 개발서버 ] " + form_.lblTitle.text;
    form_.lblTitle.color = kYellow;
    Config cfg = config();
    if (cfg.ReadBool("LOGIN", "AUTOLOGIN", false)) {
      cfg.WriteBool("LOGIN", "AUTOLOGIN", false);
      AddMemo("[상용키발급용] \"자동로그인\" 기능 강제 False 적용");
    }
  } else if (g_.ServerMode != 0) {
    g_.KtAuthKey = build::kKtProdKey;
    server_url_ = NormalizeBaseUrl(env_.server_url_override.empty() ? build::kProdServerUrl
                                                                    : env_.server_url_override);
    form_.lblTitle.text = "[ 상용서버 ] " + form_.lblTitle.text;
    form_.btnSendWeb.visible = false;
    form_.btn_Test_1.visible = false;
    form_.btn_GetMemberCert.visible = false;
  } else {
    g_.KtAuthKey = build::kKtDevKey;
    server_url_ = NormalizeBaseUrl(env_.server_url_override.empty() ? build::kDevServerUrl
                                                                    : env_.server_url_override);
    form_.lblTitle.text = "[ 개발서버 ] " + form_.lblTitle.text;
    form_.lblTitle.color = kYellow;
  }
}

void TfmMain::FormShow() { tmr_start_.SetEnabled(true); }

void TfmMain::tmr_StartTimer() {
  tmr_start_.SetEnabled(false);
  if (first_show_) return;

  Config cfg = config();  // one reader for the whole sequence
  try {
    // 1. How many start-ups in a row handed over to the updater.
    int loop_count;
    try {
      loop_count = cfg.ReadInteger("AUTOUPDATE", "CNT", 0);
      AddMemo("Auto Update Loop Cnt : " + std::to_string(loop_count));
    } catch (const std::exception&) {
      AddMemo("[except] Auto Update Loop Cnt : 10");
      loop_count = 10;
    }

    // 2. The start-up update check may hand over to the updater and end us here.
    if (!g_.IsKeyIssuanceBuild() && StartupUpdateCheck(loop_count)) {
      first_show_ = true;
      return;
    }

    // 3. Left-overs of an update.
    for (const char* name : {"ZuCIDDaemon", "DuZODAruvU"}) {
      std::string dir = env_.exe_folder + name;
      if (FolderExists(dir)) RemoveFolderTree(dir);
    }

    // 4. No taskbar button; the tray icon is the way in.
    if (env_.view) env_.view->HideApplicationWindow();
    form_.tray_active = true;
    if (env_.view) env_.view->SetTrayIcon(true, form_.tray_hint);

    // 5. Show the window or keep it out of view.
    try {
      form_.ck_View.checked = cfg.ReadBool("SYSTEM", "MAINVIEW", true);
    } catch (const std::exception&) {
    }
    if (form_.ck_View.checked) {
      pm_MainClick();
    } else {
      btnWinMinClick();
    }

    // 6. Hourly update check.
    if (!g_.IsKeyIssuanceBuild()) {
      tmr_check_auto_update_.SetInterval(kAutoUpdateTimerMs);
      tmr_check_auto_update_.SetEnabled(true);
    }

    // 7. This start went on normally: reset the update loop count.
    try {
      cfg.WriteInteger("AUTOUPDATE", "CNT", 0);
    } catch (const std::exception&) {
    }

    // 8. Logon task.
    try {
      if (cfg.ReadBool("SYSTEM", "AutoOnScheduler", true)) {
        RegisterLogonTask();
        form_.btn_Scheduler_On_Off.tag = 0;
        form_.btn_Scheduler_On_Off.text = "자동실행 상태 ON ";
      } else {
        RemoveLogonTask();
        form_.btn_Scheduler_On_Off.tag = 1;
        form_.btn_Scheduler_On_Off.text = "자동실행 상태 OFF";
      }
    } catch (const std::exception&) {
    }

    // 9.-11. Carrier, local HTTP server, server send worker.
    CidApiChange();
    LocalHTTPServer(-1);
    btn_OnOffClick();

    // 12.
    {
      std::lock_guard<std::mutex> lock(g_.CidSeqLock);
      g_.CidSeq.clear();
    }

    // 13.-14.
    RestoreSavedLogin(cfg);

    // 15.-16.
    try {
      form_.ck_AutoLogin.checked = cfg.ReadBool("LOGIN", "AUTOLOGIN", false);
      form_.ck_pw90day.checked = cfg.ReadBool("LOGIN", "PW90DAY", true);
    } catch (const std::exception&) {
    }
    try {
      form_.ed_PrintComPort.text = cfg.ReadString("SYSTEM", "PRINTCOMPORT", "COM3");
      form_.ed_PrintComRate.text = cfg.ReadString("SYSTEM", "PRINTCOMRATE", "9600");
    } catch (const std::exception&) {
    }

    // 17.
    form_.lbl_EventConnect.text = "[CID] 상태 : 연결 대기";
    Refresh();

    // 18.
    if (form_.ck_AutoLogin.checked) btn_LoginClick();

    // 19. Keep the focus off every button.
    form_.ed_SetFocus.visible = true;
    form_.ed_SetFocus.enabled = true;
    if (env_.view) env_.view->FocusSetFocusEdit();
  } catch (const std::exception& e) {
    LogExcept("FormShow", e);
  }
  first_show_ = true;
  Refresh();
}

void TfmMain::RestoreSavedLogin(Config& cfg) {
  form_.ed_SvSendTokenKey.text = cfg.ReadBase64("LOGIN", "KEY");
  form_.ed_ID.text = cfg.ReadString("LOGIN", "ID", "");
  form_.ed_PW.text = cfg.ReadBase64("LOGIN", "PW");

  // A KT account is never offered to the LG U+ login.
  if (g_.ApiGubun == "LG" && form_.ed_ID.text.find(build::kKtIdSuffix) != std::string::npos) {
    form_.ed_ID.text.clear();
    form_.ed_PW.text.clear();
    cfg.WriteBool("LOGIN", "AUTOLOGIN", false);
  }
}

bool TfmMain::OnQueryEndSession() {
  g_.IsSessionEnding = true;
  try {
    AddMemo("윈도우 종료 및 로그아웃 이벤트 감지");
  } catch (...) {
  }
  return true;
}

void TfmMain::OnEndSession(bool ending) { g_.IsSessionEnding = ending; }

bool TfmMain::FormCloseQuery() {
  logout_wait_passes_ = 0;
  worker_wait_passes_ = 0;

  // 1. Log out of the carrier and wait for its answer, keeping the window alive.
  try {
    if (g_.IsCidLoggedIn) {
      CarrierLogout();
      const int passes = g_.IsSessionEnding ? 15 : 50;
      for (int i = 0; i < passes; ++i) {
        if (!g_.IsCidLoggedIn || g_.CidConnectState == 0) break;
        Sleep(100);
        ++logout_wait_passes_;
        loop_.ProcessPending();
        if (loop_.IsQuitting()) return true;
      }
      g_.IsLoginBusy = false;
    }
  } catch (const std::exception&) {
  }

  // 2. Stop the server send worker.
  try {
    bool running;
    {
      std::lock_guard<std::mutex> lock(g_.ServerSendLock);
      running = g_.ServerSendState != 0;
      if (running) g_.ServerSendStopRequested = true;
    }
    if (running) {
      const int passes = g_.IsSessionEnding ? 15 : 30;
      for (int i = 0; i < passes; ++i) {
        loop_.ProcessPending();
        if (loop_.IsQuitting()) return true;
        Sleep(100);
        ++worker_wait_passes_;
        std::lock_guard<std::mutex> lock(g_.ServerSendLock);
        if (g_.ServerSendState == 0) break;
      }
    }
  } catch (const std::exception&) {
  }
  return true;
}

void TfmMain::FormClose() {
  try {
    CloseUpdateNotice();
    form_.tray_active = false;
    if (env_.view) env_.view->SetTrayIcon(false, form_.tray_hint);
  } catch (const std::exception&) {
  }
}

void TfmMain::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  tmr_start_.SetEnabled(false);
  tmr_check_auto_update_.SetEnabled(false);
  tmr_test_1_.SetEnabled(false);
  timer_relogin_.SetEnabled(false);
  timer_check_event_login_.SetEnabled(false);
  timer_progress_bar_.SetEnabled(false);
  AddMemo(kRuler);
  AddMemo("[프로그램 종료]");
  AddMemo(kRuler);
  try {
    LocalHTTPServerDisconnect();
  } catch (const std::exception&) {
  }
  try {
    FreeCallQueue();
  } catch (const std::exception&) {
  }
  try {
    log_.StopLogThread();
  } catch (const std::exception&) {
  }
}

void TfmMain::Close() {
  if (env_.view) {
    env_.view->RequestClose();
    return;
  }
  if (!FormCloseQuery()) return;
  FormClose();
  FormDestroy();
  loop_.Quit(0);
}

void TfmMain::ShowBox(const std::string& text, const std::string& caption) {
  if (env_.message_box) {
    env_.message_box(text, caption);
  } else {
    ShowWarningBox(text, caption);
  }
}

int TfmMain::RandomInt(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

void TfmMain::imgTopMouseDown() {
  if (env_.view) env_.view->BeginDrag();
}

void TfmMain::trayMainDblClick() {
  if (form_.top > FirstMonitor().bounds.height) {
    pm_MainClick();
  } else {
    btnWinMinClick();
  }
}

void TfmMain::pm_ExitClick() {
  if (Fbtn_Login_ProcLock || g_.IsLoginBusy || isProc_Send_Queue || isProc_Send_CallList) {
    ShowBox("중요 프로세스가 진행 중에 있습니다.\r\n잠시 후에 다시 시도해 주세요.", "알림");
    return;
  }
  Close();
}

void TfmMain::lbl_AutoScrollClick() {
  form_.ck_AutoScroll.checked = !form_.ck_AutoScroll.checked;
  Refresh();
}

void TfmMain::lbl_ViewClick() {
  form_.ck_View.checked = !form_.ck_View.checked;
  Refresh();
  ck_ViewClick();
}

void TfmMain::lbl__pw90dayClick() {
  form_.ck_pw90day.checked = !form_.ck_pw90day.checked;
  Refresh();
  ck_pw90dayClick();
}

void TfmMain::lbl_AutoLoginClick() {
  form_.ck_AutoLogin.checked = !form_.ck_AutoLogin.checked;
  Refresh();
  ck_AutoLoginClick();
}

void TfmMain::btn_Test_1Click() { tmr_test_1_.SetEnabled(true); }

void TfmMain::tmr_Test_1Timer() {
  tmr_test_1_.SetEnabled(false);
  ShowBox("테스트", "[CID] 알림");
}

void TfmMain::btnSendWebClick() {
  if (!g_.IsCidLoggedIn) return;
  AddCallToQueue(FormatDateTime(env_.now()), "010" + std::to_string(RandomInt(10000000, 99999998)),
                 "", "", "", "");
}

void TfmMain::btn_TEST_235323Click() {
  try {
    form_.ed_SvSendTokenKey.text = "9D2E0F68-A17C-4B93-8E56-C0D4F2A91E37";
    Refresh();
    config().WriteBase64("LOGIN", "KEY", form_.ed_SvSendTokenKey.text);
    std::lock_guard<std::mutex> lock(g_.CidSeqLock);
    g_.CidSeq = "731950482066318904";
  } catch (const std::exception& e) {
    LogExcept("btn_TEST_235323Click", e);
  }
}

void TfmMain::btnWinMinClick() {
  form_.top += 3 * FirstMonitor().bounds.height;
  if (env_.view) env_.view->ApplyBounds();
}

void TfmMain::pm_MainClick() {
  MonitorInfo first = FirstMonitor();
  const int h = first.bounds.height;
  const int w = first.bounds.width;
  form_.top -= 3 * h;
  const bool on_primary = IsOnPrimaryMonitor({form_.left, form_.top, form_.width, form_.height}) &&
                          form_.left >= 0 && form_.top >= 0 &&
                          first.work_area.height >= form_.top + 100 &&
                          first.work_area.width - 100 >= form_.left;
  if (!on_primary) {
    form_.top = h / 2 - form_.height / 2;
    form_.left = w / 2 - form_.width / 2;
  }
  if (env_.view) {
    env_.view->ApplyBounds();
    env_.view->BringToFront();
  }
}

void TfmMain::ck_ViewClick() {
  try {
    config().WriteBool("SYSTEM", "MAINVIEW", form_.ck_View.checked);
  } catch (const std::exception& e) {
    LogExcept("ck_ViewClick", e);
  }
}

void TfmMain::btn_OnOffClick() { worker_.btn_OnOffClick(); }

void TfmMain::SetSendButtonCaption(const std::string& caption) {
  form_.btn_OnOff.text = caption;
  Refresh();
}

void TfmMain::SetSecondsLabel(const std::string& text) {
  form_.lb_Second.text = text;
  Refresh();
}

void TfmMain::CreateCallQueue() { call_queue_ = std::make_unique<CallQueue>(); }

// Queued call records are not kept across runs.
void TfmMain::FreeCallQueue() { call_queue_.reset(); }

void TfmMain::AddCallToQueue(const std::string& rec_time, const std::string& event_cid,
                             const std::string& callee, const std::string& result,
                             const std::string& dbid, const std::string& event_data) {
  try {
    if (!call_queue_) return;
    call_queue_->Add({rec_time, event_cid, callee, result, dbid, event_data});
    AddMemo("[CID] AddCallToQueue : " + event_cid);

    // The worker holds back after a server error; each new call is a chance to
    // find the server answering again.
    std::int64_t err;
    {
      std::lock_guard<std::mutex> lock(g_.ServerSendLock);
      err = g_.ErrCnt;
    }
    if (err > 0 && CheckUrlReachable(server_url_ + "call.asp")) {
      std::lock_guard<std::mutex> lock(g_.ServerSendLock);
      g_.ErrCnt = 0;
    }
  } catch (const std::exception& e) {
    LogExcept("AddCallToQueue", e);
  }
}

}  // namespace zucid
