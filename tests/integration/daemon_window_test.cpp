// The Windows daemon under Wine: started from its own folder it shows its
// window and logs its start; a second start shows "이미 실행중입니다." and leaves
// the first alone; WM_CLOSE runs the closing steps and the process exits 0.
#include <windows.h>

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

bool WaitForText(const fs::path& file, const std::string& needle, std::chrono::seconds t) {
  auto deadline = std::chrono::steady_clock::now() + t;
  while (std::chrono::steady_clock::now() < deadline) {
    if (zucid::testing::ReadAll(file).find(needle) != std::string::npos) return true;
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

}  // namespace
}  // namespace zucid
