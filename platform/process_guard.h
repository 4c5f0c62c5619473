// What the process sets up for its own safety, first thing at start.
#pragma once

namespace zucid {

// DLLs loaded by name come only from the program's folder, the system folder
// and folders added on purpose, never from the current folder or PATH, where
// anyone may drop a DLL that bears a system DLL's name. A library loaded by
// full path (a carrier control) still finds its dependencies beside it. Call
// first thing in the entry point, before anything loads a library; nothing to
// do where there are no DLLs.
void RestrictDllSearch();

}  // namespace zucid
