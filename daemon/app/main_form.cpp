/*
 * Implements TfmMain, the window logic that runs the daemon's start-up and shutdown and connects
 * the window's controls to the subsystems it was given. FormCreate sets the config path, starts
 * logging and opens the call queue, then chooses the carrier and then the server, in that order,
 * because the server choice prefixes the title the carrier choice set. FormShow arms a one-shot
 * timer that may hand over to the updater and end the daemon; otherwise it shows the tray,
 * restores the settings and logs in. FormCloseQuery, FormClose and FormDestroy shut down in that
 * order, with bounded waits, and the flag for running the updater is read only after the message
 * loop has ended.
 */
#include "daemon/app/main_form.h"

#include <cstdio>

#include "build_config.h"
#include "daemon/core/except_line.h"
#include "daemon/core/text_util.h"
#include "platform/paths.h"
#include "platform/screen.h"
#include "platform/shell.h"
#include "platform/update_manifest.h"

namespace zucid {

std::string NormalizeBaseUrl(std::string_view url) {
  std::string s = Trim(url);
  if (s.empty()) return s;
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s + "/";
}

void StartUpdater(const DaemonEnv& env, const std::string& exe_path) {
  const std::string args = std::to_string(CurrentProcessId()) + " \"" + exe_path + "\"";
  // `exe_folder` is joined with no separator here and in FormCreate, so it is expected to end in
  // one.
  const std::string updater = env.exe_folder + kUpdaterFileName;
  if (env.run_as) {
    env.run_as(updater, args);
  } else {
    ShellRunAs(updater, args);
  }
}

bool RunUpdaterIfRequested(const GlobalVars& g, const DaemonEnv& env,
                           const std::string& exe_path) {
  if (!g.RunUpdaterOnExit) return false;
  StartUpdater(env, exe_path);
  return true;
}

// The timers capture `this`, which is one reason TfmMain cannot be copied; `wait_` pumps `loop`
// and uses `env.sleep` for its pauses.
TfmMain::TfmMain(MainLoop& loop, GlobalVars& g, const DaemonEnv& env, Rooms rooms)
    : loop_(loop),
      g_(g),
      env_(env),
      form_(rooms.form),
      log_(rooms.log),
      login_(rooms.login),
      cid_seq_(rooms.cid_seq),
      random_(rooms.random),
      dialogs_(rooms.dialogs),
      carrier_(rooms.carrier),
      history_(rooms.history),
      worker_(rooms.worker),
      printer_(rooms.printer),
      web_(rooms.web),
      update_(rooms.update),
      wait_(loop, env.sleep),
      tmr_start_(loop, kStartTimerMs, [this] { tmr_StartTimer(); }),
      tmr_check_auto_update_(loop, kAutoUpdateTimerMs, [this] { tmr_CheckAutoUpdateTimer(); }),
      tmr_test_1_(loop, 3000, [this] { tmr_Test_1Timer(); }),
      tmr_test_2_(loop, 3000, [this] { tmr_Test_2Timer(); }) {
  // The check box is read each time the log asks, so toggling it takes effect at once.
  log_.auto_scroll = [this] { return form_.ck_AutoScroll.checked; };
}

// FormDestroy guards itself with `destroyed_`, so this does nothing more after a Close has already
// destroyed the form.
TfmMain::~TfmMain() { FormDestroy(); }

void TfmMain::Refresh() {
  if (env_.view) env_.view->Refresh();
}

void TfmMain::LogExcept(const std::string& place, const std::exception& e) {
  AddMemo(ExceptLine(place, e));
}

void TfmMain::FormCreate() {
  try {
    // Set before anything else, because `config()` builds its reader from this path.
    g_.ConfigPath = env_.exe_folder + "Config.ini";
    log_.StartLogThread();  // the log file lock lives inside the writer

    AddMemo(kRuler);
    AddMemo("[프로그램 시작]");
    AddMemo(kRuler);
    // The queue is opened during creation, before any carrier event can call AddCallToQueue.
    OpenCallQueue();

    SelectCarrier();
    first_show_ = false;
    // The width is fixed before centring, because CentreOnPrimaryMonitor uses it.
    form_.width = 450;
    CentreOnPrimaryMonitor();
    SelectServer();

    AddMemo(form_.lblTitle.text);
    form_.tray_hint = form_.lblTitle.text;
    login_.IsCidLoggedIn = false;
  } catch (const std::exception& e) {
    LogExcept("FormCreate", e);
  }
  // Runs even after an exception, so the window still gets its bounds.
  if (env_.view) env_.view->ApplyBounds();
  Refresh();
}

void TfmMain::SelectCarrier() {
  if (g_.IsKeyIssuanceBuild()) {
    g_.ApiGubun = "KT";
    form_.lblTitle.text = "ZU KT CID";
    return;
  }
  // Case and spaces are ignored, so " lg " selects "LG"; any other value, such as "SK", falls back
  // to KT with a memo.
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
  // Integer division: a 1920-wide monitor and a 450-wide form give left = 735.
  form_.left = m.left + (m.width - form_.width) / 2;
  form_.top = m.top + (m.height - form_.height) / 2;
}

void TfmMain::SelectServer() {
  constexpr std::uint32_t kYellow = 0xFFFF00;
  const std::string override_url = env_.server_url_override;
  // A key-issuance build always uses the development key, leaves `server_url_` empty and switches
  // auto-login off in the config, which RestoreOptions later reads back.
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
    // A non-empty override replaces the built-in URL in both server modes.
    server_url_ = NormalizeBaseUrl(override_url.empty() ? build::kProdServerUrl : override_url);
    form_.lblTitle.text = "[ 상용서버 ] " + form_.lblTitle.text;
    // The production branch hides the send-web, test and member-cert buttons.
    form_.btnSendWeb.visible = false;
    form_.btn_Test_1.visible = false;
    form_.btn_GetMemberCert.visible = false;
  } else {
    g_.KtAuthKey = build::kKtDevKey;
    server_url_ = NormalizeBaseUrl(override_url.empty() ? build::kDevServerUrl : override_url);
    form_.lblTitle.text = "[ 개발서버 ] " + form_.lblTitle.text;
    form_.lblTitle.color = kYellow;
  }
}

void TfmMain::FormShow() { tmr_start_.SetEnabled(true); }

// Once, 100 ms after the window was first shown.
void TfmMain::tmr_StartTimer() {
  // Disabled first so the timer fires once; `first_show_` makes any later FormShow return early.
  tmr_start_.SetEnabled(false);
  if (first_show_) return;

  Config cfg = config();  // one reader for the whole sequence
  try {
    // Decided before the tray or any timer exists, so a hand-off quits without starting anything.
    if (HandOverToUpdater(cfg)) {
      first_show_ = true;
      return;
    }
    RemoveUpdateLeftovers();
    ShowTrayAndWindow(cfg);
    StartUpdateChecks(cfg);
    ApplyLogonTaskSetting(cfg);

    CidApiChange();
    // -1 is passed as the port instead of a concrete one.
    LocalHTTPServer(-1);
    btn_OnOffClick();

    cid_seq_.Set({});
    RestoreSavedLogin(cfg);
    RestoreOptions(cfg);
    form_.lbl_EventConnect.text = "[CID] 상태 : 연결 대기";
    Refresh();

    // Runs after RestoreOptions and RestoreSavedLogin, so it sees the saved check box and the
    // credentials as cleared for LG.
    if (form_.ck_AutoLogin.checked) btn_LoginClick();

    // Keep the focus off every button.
    form_.ed_SetFocus.visible = true;
    form_.ed_SetFocus.enabled = true;
    if (env_.view) env_.view->FocusSetFocusEdit();
  } catch (const std::exception& e) {
    LogExcept("FormShow", e);
  }
  // Set even when a step threw, so the sequence never runs twice.
  first_show_ = true;
  Refresh();
}

// How many start-ups in a row handed over to the updater decides whether this
// one may do so again; true when it did and the daemon is ending.
bool TfmMain::HandOverToUpdater(Config& cfg) {
  int loop_count;
  try {
    // An unreadable count is treated as 10; a key-issuance build logs the count but never hands
    // off.
    loop_count = cfg.ReadIntegerChecked("AUTOUPDATE", "CNT", 0);
    AddMemo("Auto Update Loop Cnt : " + std::to_string(loop_count));
  } catch (const std::exception&) {
    AddMemo("[except] Auto Update Loop Cnt : 10");
    loop_count = 10;
  }
  if (g_.IsKeyIssuanceBuild()) return false;
  if (!update_.StartupHandOff(loop_count, cfg)) return false;
  // The caller then skips the rest of the start-up and only marks it done.
  loop_.Quit(0);
  return true;
}

void TfmMain::RemoveUpdateLeftovers() { update_.RemoveWorkFolders(); }

// No taskbar button: the tray icon is the way in. The window shows, or stays
// out of view, as the shop owner chose.
void TfmMain::ShowTrayAndWindow(Config& cfg) {
  // Hiding the application window leaves only the tray icon as the way to reach the program.
  if (env_.view) env_.view->HideApplicationWindow();
  form_.tray_active = true;
  if (env_.view) env_.view->SetTrayIcon(true, form_.tray_hint);
  Quietly([&] { form_.ck_View.checked = cfg.ReadBool("SYSTEM", "MAINVIEW", true); });
  if (form_.ck_View.checked) {
    pm_MainClick();
  } else {
    btnWinMinClick();
  }
}

// The hourly check; and this start went on normally, so the count of
// hand-overs in a row starts again.
void TfmMain::StartUpdateChecks(Config& cfg) {
  if (!g_.IsKeyIssuanceBuild()) {
    tmr_check_auto_update_.SetInterval(kAutoUpdateTimerMs);
    tmr_check_auto_update_.SetEnabled(true);
  }
  // Reaching this step means the hand-off was declined, so CNT is reset, which is what makes
  // HandOverToUpdater's count the number of hand-offs in a row.
  Quietly([&] { cfg.WriteInteger("AUTOUPDATE", "CNT", 0); });
}

std::string TfmMain::ExePath() const {
  // An empty `env_.exe_path` falls back to the running executable.
  return env_.exe_path.empty() ? ExecutablePath() : env_.exe_path;
}

// Every start makes the task again while the choice is on, so a moved
// program folder is right again after one manual start.
void TfmMain::ApplyLogonTaskSetting(Config& cfg) {
  Quietly([&] { SetLogonTask(cfg.ReadBool("SYSTEM", "AutoOnScheduler", true)); });
}

void TfmMain::btn_Scheduler_On_OffClick() {
  // SetLogonTask stores tag 0 for on and 1 for off, so a click on tag 1 turns the task on and a
  // click on tag 0 turns it off.
  Quietly([&] { SetLogonTask(form_.btn_Scheduler_On_Off.tag == 1); });
}

// The button follows the choice even when the scheduler refused it; the
// log says so.
void TfmMain::SetLogonTask(bool on) {
  SetAutoStartTask(ExePath(), on, g_.ConfigPath, [this](const std::string& line) { AddMemo(line); });
  form_.btn_Scheduler_On_Off.tag = on ? 0 : 1;
  form_.btn_Scheduler_On_Off.text = on ? "자동실행 상태 ON " : "자동실행 상태 OFF";
  Refresh();
}

void TfmMain::RestoreSavedLogin(Config& cfg) {
  // KEY and PW are read as Base64; ID is read as plain text.
  form_.ed_SvSendTokenKey.text = cfg.ReadBase64("LOGIN", "KEY");
  form_.ed_ID.text = cfg.ReadString("LOGIN", "ID", "");
  form_.ed_PW.text = cfg.ReadBase64("LOGIN", "PW");

  // A KT account is never offered to the LG U+ login; a domain name is the
  // same in capitals.
  if (g_.ApiGubun == "LG" && ContainsNoCase(form_.ed_ID.text, build::kKtIdSuffix)) {
    form_.ed_ID.text.clear();
    form_.ed_PW.text.clear();
    // Written before RestoreOptions reads AUTOLOGIN, so the auto-login box starts unchecked as
    // well.
    cfg.WriteBool("LOGIN", "AUTOLOGIN", false);
  }
}

void TfmMain::RestoreOptions(Config& cfg) {
  Quietly([&] {
    form_.ck_AutoLogin.checked = cfg.ReadBool("LOGIN", "AUTOLOGIN", false);
    form_.ck_pw90day.checked = cfg.ReadBool("LOGIN", "PW90DAY", true);
  });
  Quietly([&] {
    // Missing keys give COM3 and 9600.
    form_.ed_PrintComPort.text = cfg.ReadString("SYSTEM", "PRINTCOMPORT", "COM3");
    form_.ed_PrintComRate.text = cfg.ReadString("SYSTEM", "PRINTCOMRATE", "9600");
  });
}

bool TfmMain::OnQueryEndSession() {
  // The flag lets FormCloseQuery use its shorter session-end waits; returning true never blocks
  // the shutdown.
  g_.IsSessionEnding = true;
  Quietly([this] { AddMemo("윈도우 종료 및 로그아웃 이벤트 감지"); });
  return true;
}

void TfmMain::OnEndSession(bool ending) { g_.IsSessionEnding = ending; }

// Logs out of the carrier and stops the send worker, each wait bounded and
// cut short when Windows is ending the session. Always lets the window close.
bool TfmMain::FormCloseQuery() {
  // Both counters are reset so the accessors report only this close query.
  logout_wait_passes_ = 0;
  worker_wait_passes_ = 0;
  const bool ending = g_.IsSessionEnding;
  try {
    if (login_.IsCidLoggedIn) {
      carrier_.Logout();
      // The limit is 15 passes while the session ends, 50 otherwise; the predicate stays true
      // while still logged in with a connect state other than 0.
      const bool alive = wait_.Wait(
          ending ? 15 : 50,
          [this] { return login_.IsCidLoggedIn && login_.CidConnectState != 0; },
          &logout_wait_passes_);
      if (!alive) return true;
      login_.IsLoginBusy = false;
    }
  } catch (const std::exception&) {
  }
  // Any exception in either step is swallowed, so the window always closes.
  try {
    if (worker_.RequestStop()) {
      wait_.Wait(
          ending ? 15 : 30, [this] { return worker_.status().State() != 0; },
          &worker_wait_passes_);
    }
  } catch (const std::exception&) {
  }
  return true;
}

void TfmMain::FormClose() {
  Quietly([this] {
    CloseUpdateNotice();
    form_.tray_active = false;
    if (env_.view) env_.view->SetTrayIcon(false, form_.tray_hint);
  });
}

void TfmMain::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // The timers stop first so none of their callbacks runs while the form is being torn down.
  tmr_start_.SetEnabled(false);
  tmr_check_auto_update_.SetEnabled(false);
  tmr_test_1_.SetEnabled(false);
  tmr_test_2_.SetEnabled(false);
  carrier_.StopTimers();
  AddMemo(kRuler);
  AddMemo("[프로그램 종료]");
  AddMemo(kRuler);
  Quietly([this] { LocalHTTPServerDisconnect(); });
  // What is still queued stays in the journal for the next start.
  Quietly([this] { call_queue_.reset(); });
  // The log stops last so the closing lines and anything logged while the server disconnects are
  // still written.
  Quietly([this] { log_.StopLogThread(); });
}

void TfmMain::Close() {
  // With a view, the view raises the form events itself; without one, the same three steps run
  // here and then the loop ends.
  if (env_.view) {
    env_.view->RequestClose();
    return;
  }
  if (!FormCloseQuery()) return;
  FormClose();
  FormDestroy();
  loop_.Quit(0);
}

void TfmMain::imgTopMouseDown() {
  if (env_.view) env_.view->BeginDrag();
}

void TfmMain::trayMainDblClick() {
  // A hidden window sits three screen heights down, so a top past the first monitor's height, such
  // as 3400 against 1080, means show it.
  if (form_.top > FirstMonitor().bounds.height) {
    pm_MainClick();
  } else {
    btnWinMinClick();
  }
}

void TfmMain::pm_ExitClick() {
  // Exit is refused while a login is busy or the send worker or the history is busy.
  if (login_.Fbtn_Login_ProcLock || login_.IsLoginBusy || worker_.Busy() || history_.Busy()) {
    dialogs_.ShowBox("중요 프로세스가 진행 중에 있습니다.\r\n잠시 후에 다시 시도해 주세요.",
                     "알림");
    return;
  }
  Close();
}

void TfmMain::lbl_AutoScrollClick() {
  form_.ck_AutoScroll.checked = !form_.ck_AutoScroll.checked;
  Refresh();
}

// A label beside a check box clicks the box.
void TfmMain::ToggleBox(Control& box, void (TfmMain::*on_click)()) {
  // The box is flipped before the handler runs, so the handler sees the new state.
  box.checked = !box.checked;
  Refresh();
  (this->*on_click)();
}

void TfmMain::lbl_ViewClick() { ToggleBox(form_.ck_View, &TfmMain::ck_ViewClick); }

void TfmMain::lbl__pw90dayClick() { ToggleBox(form_.ck_pw90day, &TfmMain::ck_pw90dayClick); }

void TfmMain::lbl_AutoLoginClick() { ToggleBox(form_.ck_AutoLogin, &TfmMain::ck_AutoLoginClick); }

void TfmMain::tmr_Test_1Timer() {
  tmr_test_1_.SetEnabled(false);
  dialogs_.ShowBox("테스트", "[CID] 알림");
}

void TfmMain::btnSendWebClick() {
  if (!login_.IsCidLoggedIn) return;
  // The number is "010" followed by 8 random digits from 10000000 to 99999998, which makes 11
  // characters.
  AddCallToQueue(FormatDateTime(env_.now()),
                 "010" + std::to_string(random_.Int(10000000, 99999998)), "", "", "", "");
}

void TfmMain::btn_TEST_235323Click() {
  Guarded([this](const std::string& l) { AddMemo(l); }, "btn_TEST_235323Click", [this] {
    // The key is stored in Base64, the same form RestoreSavedLogin reads back.
    form_.ed_SvSendTokenKey.text = "9D2E0F68-A17C-4B93-8E56-C0D4F2A91E37";
    Refresh();
    config().WriteBase64("LOGIN", "KEY", form_.ed_SvSendTokenKey.text);
    cid_seq_.Set("731950482066318904");
  });
}

void TfmMain::btnWinMinClick() {
  // With a 1080-high first monitor the top moves down by 3240.
  form_.top += 3 * FirstMonitor().bounds.height;
  if (env_.view) env_.view->ApplyBounds();
}

void TfmMain::pm_MainClick() {
  MonitorInfo first = FirstMonitor();
  const int h = first.bounds.height;
  const int w = first.bounds.width;
  // Undoes btnWinMinClick; if the result is off the primary monitor, negative, or within 100 px of
  // the work area's bottom or right edge, the form is centred on the first monitor.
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
  Guarded([this](const std::string& l) { AddMemo(l); }, "ck_ViewClick",
          [this] { config().WriteBool("SYSTEM", "MAINVIEW", form_.ck_View.checked); });
}

void TfmMain::btn_Test_PrintClick() {
  const std::string& last = printer_.LastReceiptText();
  // The port is trimmed and upper-cased, as it is when saved; the last receipt is reprinted when
  // there is one, otherwise the test page built from the memo.
  printer_.ComPrint(random_.Tag(), ToUpperAscii(Trim(form_.ed_PrintComPort.text)),
                    Trim(form_.ed_PrintComRate.text),
                    last.empty() ? TestPage(form_.mm_Print.text) : last);
}

void TfmMain::ed_PrintComPortChange() {
  Guarded([this](const std::string& l) { AddMemo(l); }, "PRINTCOMPORT", [this] {
    // Saved on every change, trimmed and upper-cased, so a typed "com4 " is stored as "COM4".
    config().WriteString("SYSTEM", "PRINTCOMPORT", ToUpperAscii(Trim(form_.ed_PrintComPort.text)));
  });
}

void TfmMain::ed_PrintComRateChange() {
  Guarded([this](const std::string& l) { AddMemo(l); }, "PRINTCOMRATE", [this] {
    config().WriteString("SYSTEM", "PRINTCOMRATE", Trim(form_.ed_PrintComRate.text));
  });
}

// The worker holds back after a server error; each new call is a chance to
// find the server answering again.
// The queue with its journal beside the program: calls an earlier run could
// not send go first. Without a journal the queue still runs, in memory.
void TfmMain::OpenCallQueue() {
  std::string why;
  auto journal = CallJournal::Open(env_.exe_folder + kCallJournalFile,
                                   [this](const std::string& line) { AddMemo(line); }, &why);
  if (!journal) {
    AddMemo("[except] CallJournal : " + why + " (통화 대기열을 메모리에만 둡니다)");
    call_queue_ = std::make_unique<CallQueue>();
    return;
  }
  const JournalContent& found = journal->Recovered();
  if (found.damaged_bytes > 0) {
    AddMemo("[CID] 통화 저널 끝의 손상된 " + std::to_string(found.damaged_bytes) +
            "바이트를 건너뜀 (온전한 기록 " + std::to_string(found.records) + "건)");
  }
  // Copied while `journal` is still valid: `found` refers into the journal, which is moved into
  // the queue on the next line.
  std::vector<QueuedCall> pending = found.pending;
  call_queue_ = std::make_unique<CallQueue>(std::move(journal));
  if (!pending.empty()) {
    AddMemo("[CID] 지난 실행에서 전송하지 못한 통화 " + std::to_string(pending.size()) +
            "건을 데이터큐에 다시 넣음");
    // Restored after the queue owns the journal.
    call_queue_->Restore(std::move(pending));
  }
}

void TfmMain::AddCallToQueue(const TCIDData& call) {
  Guarded([this](const std::string& l) { AddMemo(l); }, "AddCallToQueue", [&] {
    // Ignored when the queue is absent.
    if (!call_queue_) return;
    call_queue_->Add(call);
    AddMemo("[CID] AddCallToQueue : " + call.EventCID);
    // Each new call gives the worker a chance to resume.
    worker_.ResumeIfServerAnswers(false);
  });
}

// Every hour while a newer version exists the notice comes back.
void TfmMain::tmr_CheckAutoUpdateTimer() {
  // A true result means a newer version was found; NotifyUpdateShow then reuses an already open
  // notice.
  if (update_.UpdateVersionCheck("DuZODAruvU", UpdateBaseUrl() + kDaemonManifestPath)) {
    NotifyUpdateShow(std::to_string(update_.LocalVersionNo()),
                     std::to_string(update_.ServerVersionNo()));
  }
}

void TfmMain::btn_GetMemberCertClick() {
  // The check's result is ignored; the notice appears 3 s later whatever the answer.
  update_.UpdateVersionCheck("DuZODAruvU", UpdateBaseUrl() + kDaemonManifestPath);
  tmr_test_2_.SetEnabled(true);
}

void TfmMain::tmr_Test_2Timer() {
  tmr_test_2_.SetEnabled(false);
  NotifyUpdateShow(std::to_string(update_.LocalVersionNo()),
                   std::to_string(update_.ServerVersionNo()));
}

// One notice at a time: an open one keeps its text and comes forward.
void TfmMain::NotifyUpdateShow(const std::string& ACurVer, const std::string& ANewVer) {
  try {
    UpdateNoticeModel& n = form_.fmUpdateNotice;
    const bool create = !n.exists;
    if (create) {
      // Only a new notice is reset and gets the version text; an open one keeps its first text.
      n = UpdateNoticeModel();
      n.exists = true;
      n.lblVersion.text = "현재 버전 : " + ACurVer + "  →  최신 버전 : " + ANewVer;
      AddMemo(n.lblVersion.text);
    }
    int width = UpdateNoticeModel::kClientWidth, height = UpdateNoticeModel::kClientHeight;
    if (env_.view) env_.view->UpdateNoticeSize(&width, &height);
    const Rect work = PrimaryMonitor().work_area;
    // Recentred on every call using the size the view reports; a work area 1920 wide with a
    // 400-wide notice gives left = 760.
    n.left = work.left + (work.width - width) / 2;
    n.top = work.top + (work.height - height) / 2;
    if (env_.view) env_.view->ShowUpdateNotice(create);
  } catch (const std::exception& e) {
    LogExcept("NotifyUpdateShow", e);
  }
}

// Logs out of KT and stops the send worker, each wait bounded, then closes the
// window; the updater starts once the message loop has ended.
void TfmMain::btn_AutoUpdateClick() {
  UpdateNoticeModel& n = form_.fmUpdateNotice;
  auto show = [this] {
    if (env_.view) env_.view->RefreshUpdateNotice();
  };
  try {
    AddMemo("[UpdateNotice] \"업데이트\" 버튼 클릭");
    n.btn_AutoUpdate.enabled = false;
    n.btn_AutoUpdate.text = "잠시만 기다려주세요...";
    show();
    try {
      KtControl* kt = carrier_.kt().ctrlKTOpenAPI();
      if (kt && login_.IsCidLoggedIn) {
        kt->Logout();
        // The same logout wait as in FormCloseQuery, but always 50 passes, because this path is
        // never a session end.
        const bool alive = wait_.Wait(
            50, [this] { return login_.IsCidLoggedIn && login_.CidConnectState != 0; });
        if (!alive) return;
        login_.IsLoginBusy = false;
      }
    } catch (const std::exception&) {
    }
    try {
      if (worker_.RequestStop()) {
        const auto running = [this] { return worker_.status().State() != 0; };
        wait_.Wait(30, running);
        // If the worker is still running after 30 passes, the predicate that always holds waits
        // out the full 20 passes more.
        if (running()) wait_.Wait(20, [] { return true; });
      }
    } catch (const std::exception&) {
    }
    // Read by RunUpdaterIfRequested only after the message loop has ended.
    g_.RunUpdaterOnExit = true;
    Close();
  } catch (const std::exception& e) {
    LogExcept("btn_AutoUpdateClick", e);
    // On an exception the button is enabled again so the user can try once more.
    n.btn_AutoUpdate.enabled = true;
    n.btn_AutoUpdate.text = "자동업데이트 실행";
    show();
  }
}

void TfmMain::CloseUpdateNotice() {
  if (!form_.fmUpdateNotice.exists) return;
  if (env_.view) {
    env_.view->CloseUpdateNotice();
  } else {
    // Without a view there is no window to destroy, so the notice is marked gone directly.
    UpdateNoticeDestroyed();
  }
}

}  // namespace zucid
