// System DLLs the program loads itself, from the system folder only.
#pragma once

#include <windows.h>

namespace zucid {

// Loads the system DLL `name` (e.g. L"atl.dll") by its full path in the
// system folder, never a file of that name beside the program or in the
// current folder; its own dependencies come from the system folder first.
// Null when it cannot be loaded (GetLastError says why).
HMODULE LoadSystemLibrary(const wchar_t* name);

}  // namespace zucid
