// The real Win32 main window, driven in-process under Wine the way the shop
// owner uses it: the tray icon's double click, "Exit &" while an upload runs,
// the label that decides whether the next start shows the window, and message
// boxes that hold the window while they are open.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/core/config.h"
#include "daemon/app/daemon.h"
#include "daemon/app/form_view_win.h"
#include "tests/unit/uplink_test_peer.h"
#include "daemon/app/main_form.h"
#include "platform/screen.h"
#include "platform/wide_text.h"
#include "tests/unit/test_support.h"

namespace zucid {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Daemon {
  explicit Daemon(const fs::path& dir) : view(GetModuleHandleW(nullptr)) {
    loop = MainLoop::Create();
    zucid::Daemon::Env env;
    env.exe_folder = zucid::testing::FolderWithSeparator(dir);
    env.view = &view;
    env.run_as = [this](const std::string& file, const std::string& params) {
      started.push_back(file + "|" + params);
    };
    daemon = std::make_unique<zucid::Daemon>(*loop, g, env);
    form = &daemon->main_form();
    EXPECT_TRUE(view.Create(form));
    form->FormCreate();
    view.Show();
    form->FormShow();
    EXPECT_TRUE(loop->RunUntil([&] { return form->FirstShow(); }, 30s));
  }
  ~Daemon() {
    if (IsWindow(view.hwnd())) {
      PostMessageW(view.hwnd(), WM_CLOSE, 0, 0);
      loop->Run();
    }
    loop->Shutdown();
  }
  RECT Bounds() const {
    RECT r{};
    GetWindowRect(view.hwnd(), &r);
    return r;
  }

  GlobalVars g;
  std::unique_ptr<MainLoop> loop;
  Win32FormView view;
  std::unique_ptr<zucid::Daemon> daemon;
  TfmMain* form = nullptr;
  std::vector<std::string> started;  // programs started elevated
};

struct BoxSearch {
  const wchar_t* caption;
  HWND found = nullptr;
};

BOOL CALLBACK FindBox(HWND hwnd, LPARAM lp) {
  auto* s = reinterpret_cast<BoxSearch*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t cls[32] = {}, title[128] = {};
  GetClassNameW(hwnd, cls, 32);
  GetWindowTextW(hwnd, title, 128);
  if (pid == GetCurrentProcessId() && wcscmp(cls, L"#32770") == 0 &&
      wcscmp(title, s->caption) == 0 && IsWindowVisible(hwnd)) {
    s->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectText(HWND hwnd, LPARAM lp) {
  wchar_t text[512] = {};
  GetWindowTextW(hwnd, text, 512);
  *reinterpret_cast<std::wstring*>(lp) += text;
  return TRUE;
}

// What a watcher saw of a message box while it was open.
struct BoxSeen {
  std::atomic<bool> seen{false};
  std::wstring text;
  HWND owner = nullptr;
  bool main_enabled = true;  // the main window, while the box was open
};

// Answers the first message box titled `caption` with `answer` (IDOK, IDNO),
// noting first what it says, whom it belongs to, and whether `main` took input.
std::thread AnswerBox(const std::wstring& caption, int answer, HWND main, BoxSeen* box) {
  return std::thread([caption, answer, main, box] {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      BoxSearch s{caption.c_str()};
      EnumWindows(FindBox, reinterpret_cast<LPARAM>(&s));
      if (s.found) {
        EnumChildWindows(s.found, CollectText, reinterpret_cast<LPARAM>(&box->text));
        box->owner = GetWindow(s.found, GW_OWNER);
        box->main_enabled = IsWindowEnabled(main) != FALSE;
        box->seen = true;
        PostMessageW(s.found, WM_COMMAND, answer, 0);
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  });
}

TEST(MainWindowTest, TrayExitGuardAndTheShowAtStartLabel) {
  fs::path dir = zucid::testing::MakeTempFolder("main-window");
  const int h = FirstMonitor().bounds.height;
  {
    Daemon d(dir);
    HWND hwnd = d.view.hwnd();
    const RECT shown = d.Bounds();
    EXPECT_EQ(shown.right - shown.left, 450);
    EXPECT_EQ(shown.bottom - shown.top, 650);

    // Tray double click: out of view, then back to the same place.
    SendMessageW(hwnd, Win32FormView::kTrayMessage, Win32FormView::kTrayId, WM_LBUTTONDBLCLK);
    EXPECT_EQ(d.Bounds().top, shown.top + 3 * h);
    SendMessageW(hwnd, Win32FormView::kTrayMessage, Win32FormView::kTrayId, WM_LBUTTONDBLCLK);
    const RECT back = d.Bounds();
    EXPECT_TRUE(EqualRect(&back, &shown));

    // "Exit &" during a call-batch upload: the busy box, and the window stays.
    UplinkTestPeer::SendingQueue(d.daemon->worker()) = true;
    BoxSeen box;
    std::thread answer = AnswerBox(Widen("알림"), IDOK, hwnd, &box);
    SendMessageW(hwnd, WM_COMMAND, Win32FormView::kMenuExit, 0);
    answer.join();
    EXPECT_TRUE(box.seen);
    EXPECT_NE(box.text.find(Widen("중요 프로세스가 진행 중에 있습니다.")), std::wstring::npos);
    EXPECT_NE(box.text.find(Widen("잠시 후에 다시 시도해 주세요.")), std::wstring::npos);
    d.loop->RunUntil([] { return false; }, 200ms);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(d.loop->IsQuitting());
    UplinkTestPeer::SendingQueue(d.daemon->worker()) = false;

    // A click on the label "실행시 메인 보기" unticks the box and saves it.
    ASSERT_TRUE(d.form->form().ck_View.checked);
    RECT label = d.view.PaintedRect(d.form->form().lbl_View);
    LPARAM at = MAKELPARAM((label.left + label.right) / 2, (label.top + label.bottom) / 2);
    SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(hwnd, WM_LBUTTONUP, 0, at);
    EXPECT_FALSE(d.form->form().ck_View.checked);
    EXPECT_EQ(Config(zucid::testing::Utf8(dir / "Config.ini")).ReadString("SYSTEM", "MAINVIEW", ""),
              "0");
  }
  {
    // The next start keeps the window out of view, with only the tray icon.
    Daemon d(dir);
    EXPECT_FALSE(d.form->form().ck_View.checked);
    EXPECT_GE(d.Bounds().top, h);
    EXPECT_TRUE(d.form->form().tray_active);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The hidden edit holds the keyboard focus after the start, and its caret,
// out of sight, does not blink: a blinking caret is a system timer for the
// edit twice a second, all day.
HWND g_focus_holder = nullptr;
std::atomic<int> g_caret_ticks{0};

LRESULT CALLBACK CountCaretTicks(int code, WPARAM wp, LPARAM lp) {
  const MSG* msg = reinterpret_cast<const MSG*>(lp);
  constexpr UINT kSystemTimer = 0x0118;  // the caret's blink timer
  if (code == HC_ACTION && msg->hwnd == g_focus_holder && msg->message == kSystemTimer) {
    ++g_caret_ticks;
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

TEST(MainWindowTest, FocusHolderHasTheFocusWithoutABlinkingCaret) {
  fs::path dir = zucid::testing::MakeTempFolder("main-window-focus");
  {
    Daemon d(dir);
    g_focus_holder = d.view.ChildOf(d.form->form().ed_SetFocus);
    ASSERT_NE(g_focus_holder, nullptr);
    SetForegroundWindow(d.view.hwnd());
    SetFocus(g_focus_holder);  // as the start leaves it, also once the window is active
    EXPECT_EQ(GetFocus(), g_focus_holder);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetGUIThreadInfo(GetCurrentThreadId(), &info));
    EXPECT_EQ(info.hwndFocus, g_focus_holder);
    EXPECT_EQ(info.hwndCaret, g_focus_holder);  // the edit has its caret, hidden

    g_caret_ticks = 0;
    HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, CountCaretTicks, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    d.loop->RunUntil([] { return false; }, 1500ms);
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(g_caret_ticks, 0);
    g_focus_holder = nullptr;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A box answers for the main window: while it is open the window takes no
// input, and it takes input again once the box is answered. Both kinds: the
// warning ("Exit &" while an upload runs) and the Yes/No question (unticking
// auto-login).
TEST(MainWindowTest, MessageBoxesKeepTheMainWindowFromInputWhileOpen) {
  fs::path dir = zucid::testing::MakeTempFolder("main-window-boxes");
  {
    Daemon d(dir);
    HWND hwnd = d.view.hwnd();
    struct Case {
      const char* caption;
      int answer;
      std::function<void()> open;  // returns once the box is answered
    };
    const Case cases[] = {
        {"알림", IDOK,
         [&] {
           UplinkTestPeer::SendingQueue(d.daemon->worker()) = true;
           SendMessageW(hwnd, WM_COMMAND, Win32FormView::kMenuExit, 0);
           UplinkTestPeer::SendingQueue(d.daemon->worker()) = false;
         }},
        {"[CID] 알림", IDNO,
         [&] {
           d.form->form().ck_AutoLogin.checked = false;
           d.form->ck_AutoLoginClick();
         }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.caption);
      BoxSeen box;
      std::thread answer = AnswerBox(Widen(c.caption), c.answer, hwnd, &box);
      c.open();
      answer.join();
      ASSERT_TRUE(box.seen);
      EXPECT_EQ(box.owner, hwnd);
      EXPECT_FALSE(box.main_enabled);
      EXPECT_TRUE(IsWindowEnabled(hwnd));
    }
    // The question was answered No: auto-login stays on.
    EXPECT_TRUE(d.form->form().ck_AutoLogin.checked);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

BOOL CALLBACK CountNotices(HWND hwnd, LPARAM lp) {
  wchar_t cls[32] = {};
  GetClassNameW(hwnd, cls, 32);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == GetCurrentProcessId() && wcscmp(cls, UpdateNoticeWindow::kClassName) == 0) {
    ++*reinterpret_cast<int*>(lp);
  }
  return TRUE;
}

// The hourly road's notice: one top-most window of its size in the middle of
// the primary monitor's work area; its button ends the daemon, and the updater
// starts once the message loop is over.
TEST(MainWindowTest, UpdateNoticeIsOneWindowAndItsButtonHandsOver) {
  fs::path dir = zucid::testing::MakeTempFolder("main-window-notice");
  {
    Daemon d(dir);
    d.form->NotifyUpdateShow("18", "19");
    HWND notice = FindWindowW(UpdateNoticeWindow::kClassName, nullptr);
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(IsWindowVisible(notice));
    EXPECT_EQ(GetWindow(notice, GW_OWNER), nullptr);
    EXPECT_NE(GetWindowLongW(notice, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    RECT client{}, outer{};
    GetClientRect(notice, &client);
    GetWindowRect(notice, &outer);
    EXPECT_EQ(client.right, 366);
    EXPECT_EQ(client.bottom, 116);
    const Rect work = PrimaryMonitor().work_area;
    EXPECT_EQ(outer.left, work.left + (work.width - (outer.right - outer.left)) / 2);
    EXPECT_EQ(outer.top, work.top + (work.height - (outer.bottom - outer.top)) / 2);
    wchar_t title[64] = {};
    GetWindowTextW(notice, title, 64);
    EXPECT_EQ(std::wstring(title), Widen("[CID] 자동업데이트 알림"));
    const std::string label = "현재 버전 : 18  →  최신 버전 : 19";
    EXPECT_EQ(d.form->form().fmUpdateNotice.lblVersion.text, label);

    // The next hour: the same window, its text kept.
    d.form->NotifyUpdateShow("18", "20");
    int count = 0;
    EnumWindows(CountNotices, reinterpret_cast<LPARAM>(&count));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(FindWindowW(UpdateNoticeWindow::kClassName, nullptr), notice);
    EXPECT_EQ(d.form->form().fmUpdateNotice.lblVersion.text, label);

    if (const char* shot = std::getenv("ZUCID_NOTICE_HOLD_MS")) {
      d.loop->RunUntil([] { return false; }, std::chrono::milliseconds(std::atoi(shot)));
    }

    // Its button: the daemon closes, and after the loop the updater starts.
    HWND button = d.view.notice()->button();
    ASSERT_NE(button, nullptr);
    PostMessageW(button, BM_CLICK, 0, 0);
    EXPECT_TRUE(d.loop->RunUntil([&] { return d.loop->IsQuitting(); }, 30s));
    d.loop->Run();
    EXPECT_FALSE(IsWindow(notice));
    EXPECT_FALSE(IsWindow(d.view.hwnd()));
    EXPECT_TRUE(d.g.RunUpdaterOnExit);
    EXPECT_TRUE(d.started.empty());
    RunUpdaterIfRequested(d.g, d.daemon->env(), d.form->ExePath());
    ASSERT_EQ(d.started.size(), 1u);
    EXPECT_EQ(d.started[0].rfind(d.daemon->env().exe_folder + "ZuCID_Update.exe|" +
                                     std::to_string(GetCurrentProcessId()) + " \"", 0),
              0u)
        << d.started[0];
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace zucid
