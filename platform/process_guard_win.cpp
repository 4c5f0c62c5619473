#include <windows.h>

#include "platform/process_guard.h"

namespace zucid {

void RestrictDllSearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  // Looked up: Windows 7 has it only with its 2011 loader update.
  auto set_default_dirs = reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (set_default_dirs) set_default_dirs(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  // Without it, the classic search order at least loses the current folder.
  SetDllDirectoryW(L"");
}

}  // namespace zucid
