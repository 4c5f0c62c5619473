// The Windows daemon under Wine: started from its own folder it shows its
// window and logs its start; a second start shows "이미 실행중입니다." and leaves
// the first alone; WM_CLOSE runs the closing steps and the process exits 0; a
// log-off runs them too, before the session's end takes the process; the
// carrier control beside it is registered from its folder.
#include <windows.h>

#include <oleauto.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/wide_text.h"
#include "tests/unit/test_support.h"

namespace zucid {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Process {
  PROCESS_INFORMATION pi{};
  ~Process() {
    if (pi.hProcess) {
      if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
  bool Running() const { return WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT; }
  DWORD WaitExit(DWORD ms) const {
    if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return 0xFFFFFFFF;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
};

std::unique_ptr<Process> Start(const fs::path& exe) {
  auto p = std::make_unique<Process>();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  std::wstring cmd = L"\"" + exe.wstring() + L"\"";
  if (!CreateProcessW(exe.wstring().c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      exe.parent_path().wstring().c_str(), &si, &p->pi)) {
    p->pi = {};
  }
  return p;
}

struct Found {
  DWORD pid;
  const wchar_t* cls;
  const wchar_t* title;  // nullptr: any
  HWND hwnd = nullptr;
};

BOOL CALLBACK Match(HWND hwnd, LPARAM lp) {
  auto* f = reinterpret_cast<Found*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  if (pid != f->pid || wcscmp(cls, f->cls) != 0) return TRUE;
  if (f->title) {
    wchar_t title[256] = {};
    GetWindowTextW(hwnd, title, 256);
    if (wcscmp(title, f->title) != 0) return TRUE;
  }
  f->hwnd = hwnd;
  return FALSE;
}

HWND WaitForWindow(DWORD pid, const wchar_t* cls, const wchar_t* title, std::chrono::seconds t) {
  auto deadline = std::chrono::steady_clock::now() + t;
  while (std::chrono::steady_clock::now() < deadline) {
    Found f{pid, cls, title};
    EnumWindows(Match, reinterpret_cast<LPARAM>(&f));
    if (f.hwnd) return f.hwnd;
    std::this_thread::sleep_for(100ms);
  }
  return nullptr;
}

BOOL CALLBACK CollectText(HWND hwnd, LPARAM lp) {
  wchar_t text[512] = {};
  GetWindowTextW(hwnd, text, 512);
  *reinterpret_cast<std::wstring*>(lp) += std::wstring(text) + L"\n";
  return TRUE;
}

// An environment variable for the processes started while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
    SetEnvironmentVariableW(name, value);
  }
  ~ScopedEnv() { SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Wine's log-off: WM_QUERYENDSESSION and WM_ENDSESSION to every top-level
// window in the Wine server, then each process that had one is ended. Returns
// wineboot's exit code.
DWORD EndWineSession() {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"wineboot.exe -e";
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi)) {
    return 0xFFFFFFFF;
  }
  DWORD code = 0xFFFFFFFF;
  if (WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(pi.hProcess, &code);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Until `file` holds `needle` at least `times` times.
bool WaitForText(const fs::path& file, const std::string& needle, std::chrono::seconds t,
                 std::size_t times = 1) {
  auto deadline = std::chrono::steady_clock::now() + t;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Count(zucid::testing::ReadAll(file), needle) >= times) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(DaemonWindowTest, RunsOnceShowsItsWindowAndClosesCleanly) {
  fs::path dir = zucid::testing::MakeTempFolder("win-daemon");
  fs::path exe = dir / "ZuCIDDaemon.exe";
  fs::copy_file(fs::path(Widen(ExecutableFolder() + "ZuCIDDaemon.exe")), exe);
  fs::path log = dir / "log" / Widen("Log_" + FormatDay(LocalNow()) + ".log");

  auto first = Start(exe);
  ASSERT_NE(first->pi.hProcess, nullptr);
  HWND main = WaitForWindow(first->pi.dwProcessId, L"TfmMain", nullptr, 30s);
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(WaitForText(log, "Auto Update Loop Cnt : 0", 30s));
  EXPECT_TRUE(IsWindowVisible(main));
  RECT rc;
  GetWindowRect(main, &rc);
  EXPECT_EQ(rc.right - rc.left, 450);
  std::string text = zucid::testing::ReadAll(log);
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_NE(text.find(" : =============================================\r\n"), std::string::npos);
  EXPECT_NE(text.find(" : [프로그램 시작]\r\n"), std::string::npos);
  EXPECT_NE(text.find(" : [ 상용서버 ] ZU KT CID\r\n"), std::string::npos);

  // The system's own scheduler and firewall objects refuse here: each step
  // logs its line, and the local server starts after them all the same.
  ASSERT_TRUE(WaitForText(log, "로컬서버 : 실행", 30s));
  text = zucid::testing::ReadAll(log);
  const auto scheduler = text.find(" : [except] 스케줄러 설정 실패 : ");
  const auto firewall = text.find(" : [except] 방화벽 COM 등록 실패 : ");
  EXPECT_NE(scheduler, std::string::npos) << text;
  EXPECT_NE(firewall, std::string::npos) << text;
  EXPECT_LT(scheduler, firewall);
  EXPECT_LT(firewall, text.find("로컬서버 : 실행"));

  // A second start only tells the user that one already runs.
  auto second = Start(exe);
  ASSERT_NE(second->pi.hProcess, nullptr);
  HWND box = WaitForWindow(second->pi.dwProcessId, L"#32770", Widen("오류").c_str(), 30s);
  ASSERT_NE(box, nullptr);
  std::wstring box_text;
  EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(&box_text));
  EXPECT_NE(box_text.find(Widen("이미 실행중입니다.")), std::wstring::npos);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(second->WaitExit(30000), 0u);
  EXPECT_TRUE(first->Running());
  EXPECT_TRUE(IsWindow(main));

  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(first->WaitExit(30000), 0u);
  text = zucid::testing::ReadAll(log);
  auto end = text.find(" : [프로그램 종료]\r\n");
  EXPECT_NE(end, std::string::npos);
  EXPECT_NE(text.find(" : =============================================\r\n", end),
            std::string::npos);

  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Logged in on the simulated KT line when Windows logs off: WM_ENDSESSION runs
// the whole close (carrier logout, close, "[프로그램 종료]", every queued log line
// written) before it returns, since the process may be ended right after. The
// next start finds the Wine prefix and the single-instance mutex free.
// The test control (tools/test_control) files its type library here when registered.
constexpr GUID kTestControlLib = {
    0x6F1B2C3D, 0x4E5F, 0x4A6B, {0x8C, 0x7D, 0x9E, 0x0F, 0x1A, 0x2B, 0x3C, 0x4D}};
constexpr wchar_t kTestControlKey[] =
    L"TypeLib\\{6F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}\\1.0\\0\\win32";

std::wstring RegisteredControlPath() {
  wchar_t value[MAX_PATH * 2] = {};
  LONG size = sizeof value;
  if (RegQueryValueW(HKEY_CLASSES_ROOT, kTestControlKey, value, &size) != ERROR_SUCCESS) return {};
  return value;
}

std::wstring IniValue(const fs::path& ini, const wchar_t* key) {
  wchar_t value[256] = {};
  GetPrivateProfileStringW(L"SYSTEM", key, L"", value, 256, ini.wstring().c_str());
  return value;
}

// The carrier control beside the daemon (the test control standing in for
// KTOpenAPI.dll) is registered from that folder at start, and its stamp kept.
TEST(DaemonWindowTest, RegistersTheCarrierControlFromItsFolder) {
  UnRegisterTypeLib(kTestControlLib, 1, 0, 0, SYS_WIN32);
  fs::path dir = zucid::testing::MakeTempFolder("win-registration");
  fs::path exe = dir / "ZuCIDDaemon.exe";
  fs::copy_file(fs::path(Widen(ExecutableFolder() + "ZuCIDDaemon.exe")), exe);
  fs::copy_file(fs::path(Widen(ExecutableFolder() + "test_control\\ZuCidTestControl.dll")),
                dir / "KTOpenAPI.dll");
  ScopedEnv carrier(L"ZUCID_CARRIER", L"sim");
  ScopedEnv port(L"ZUCID_SIM_PORT", L"0");

  auto daemon = Start(exe);
  ASSERT_NE(daemon->pi.hProcess, nullptr);
  HWND main = WaitForWindow(daemon->pi.dwProcessId, L"TfmMain", nullptr, 30s);
  ASSERT_NE(main, nullptr);
  const std::wstring control = (dir / "KTOpenAPI.dll").wstring();
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline &&
         (IniValue(dir / "Config.ini", L"KTOpenAPI_DLL_Date").empty() ||
          lstrcmpiW(RegisteredControlPath().c_str(), control.c_str()) != 0)) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(lstrcmpiW(RegisteredControlPath().c_str(), control.c_str()), 0)
      << Narrow(RegisteredControlPath());
  EXPECT_FALSE(IniValue(dir / "Config.ini", L"KTOpenAPI_DLL_Date").empty());
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(daemon->WaitExit(30000), 0u);

  UnRegisterTypeLib(kTestControlLib, 1, 0, 0, SYS_WIN32);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(DaemonSessionEndTest, LogOffRunsTheCloseSequenceBeforeTheProcessIsEnded) {
  if (!UnderWine()) GTEST_SKIP() << "ends the whole session";
  fs::path dir = zucid::testing::MakeTempFolder("win-session-end");
  fs::path exe = dir / "ZuCIDDaemon.exe";
  fs::copy_file(fs::path(Widen(ExecutableFolder() + "ZuCIDDaemon.exe")), exe);
  fs::copy_file(fs::path(Widen(ExecutableFolder() + "sim_kt\\KTOpenAPI.dll")),
                dir / "KTOpenAPI.dll");
  // PW "pw-1", KEY "tok-1", in Base64.
  zucid::testing::WriteAll(
      dir / "Config.ini", "[LOGIN]\r\nID=shop01\r\nPW=cHctMQ==\r\nKEY=dG9rLTE=\r\nAUTOLOGIN=1\r\n");
  fs::path log = dir / "log" / Widen("Log_" + FormatDay(LocalNow()) + ".log");
  ScopedEnv carrier(L"ZUCID_CARRIER", L"sim");
  ScopedEnv port(L"ZUCID_SIM_PORT", L"0");

  auto daemon = Start(exe);
  ASSERT_NE(daemon->pi.hProcess, nullptr);
  ASSERT_TRUE(WaitForText(log, "[CID] 로그인 성공", 60s)) << zucid::testing::ReadAll(log);

  EXPECT_EQ(EndWineSession(), 0u);
  EXPECT_EQ(daemon->WaitExit(30000), 0u);
  const std::string text = zucid::testing::ReadAll(log);
  const auto noticed = text.find(" : 윈도우 종료 및 로그아웃 이벤트 감지\r\n");
  ASSERT_NE(noticed, std::string::npos) << text;
  const auto logged_out = text.find(" : [CID] KT 로그아웃 응답 : 300\r\n", noticed);
  EXPECT_NE(logged_out, std::string::npos) << text;
  const auto end = text.find(" : [프로그램 종료]\r\n", noticed);
  ASSERT_NE(end, std::string::npos) << text;
  EXPECT_LT(logged_out, end);
  EXPECT_NE(text.find(" : =============================================\r\n", end),
            std::string::npos);

  auto next = Start(exe);
  ASSERT_NE(next->pi.hProcess, nullptr);
  HWND main = WaitForWindow(next->pi.dwProcessId, L"TfmMain", nullptr, 30s);
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(WaitForText(log, "Auto Update Loop Cnt : 0", 30s, 2));
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(next->WaitExit(30000), 0u);

  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace zucid
