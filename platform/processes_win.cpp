/*
 * Windows versions of the process helpers: a Toolhelp snapshot lists processes for
 * KillProcessesByName, and WaitForProcessEnd waits on a process handle, through
 * MsgWaitForMultipleObjects when a pump must run. OwnedHandle closes each snapshot and process
 * handle on every return path.
 */
#include <windows.h>

#include <tlhelp32.h>

#include <string>

#include "platform/processes.h"
#include "platform/wide_text.h"

namespace zucid {
namespace {

class OwnedHandle {
 public:
  // The snapshot call fails with INVALID_HANDLE_VALUE and OpenProcess with null; both become null
  // so one test covers either.
  explicit OwnedHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~OwnedHandle() {
    if (h_) CloseHandle(h_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HANDLE h_;
};

bool SameNameNoCase(const std::wstring& a, const std::wstring& b) {
  // Ordinal comparison with case ignored, independent of the user's locale.
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring FileNamePart(const std::wstring& path) {
  auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool KillProcessesByName(const std::string& exe_name) {
  const std::wstring wanted = Widen(exe_name);
  OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  const DWORD self = GetCurrentProcessId();
  bool result = false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) continue;
    const std::wstring reported = entry.szExeFile;
    // Older systems report the whole path, newer ones the file name alone.
    if (!SameNameNoCase(FileNamePart(reported), wanted) && !SameNameNoCase(reported, wanted))
      continue;
    OwnedHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
    // A process that cannot be opened or ended sets result to false, but a later success sets it
    // back; only the last match decides.
    result = process && TerminateProcess(process.get(), 0) != FALSE;
  }
  return result;
}

ProcessWait WaitForProcessEnd(unsigned long pid, std::chrono::milliseconds limit,
                              const std::function<void()>& pump) {
  if (pid == 0) return ProcessWait::kNotOpened;
  OwnedHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process) return ProcessWait::kNotOpened;
  const DWORD each = limit.count() < 0 ? INFINITE : static_cast<DWORD>(limit.count());
  if (!pump) {
    return WaitForSingleObject(process.get(), each) == WAIT_OBJECT_0 ? ProcessWait::kEnded
                                                                      : ProcessWait::kTimedOut;
  }
  const ULONGLONG start = GetTickCount64();
  HANDLE handles[] = {process.get()};
  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(1, handles, FALSE, each, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) return ProcessWait::kEnded;
    // Any result other than input arriving, whether the limit passing or a failed wait, ends as
    // kTimedOut.
    if (r != WAIT_OBJECT_0 + 1) return ProcessWait::kTimedOut;
    // Time is checked only after input, and the next wait is again a full limit: with 1000 ms and
    // input at 400 ms, the wait may run to 1400 ms.
    if (limit.count() >= 0 && GetTickCount64() - start >= static_cast<ULONGLONG>(limit.count()))
      return ProcessWait::kTimedOut;
    pump();
  }
}

}  // namespace zucid
