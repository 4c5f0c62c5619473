// The naming rules of update entries.
#pragma once

#include <string>
#include <string_view>

namespace zucid {

// The name an entry is installed under: every ".uTmp" removed (case counts),
// so a package can carry a file that replaces one in use.
std::string InstalledName(std::string_view entry_name);

// An entry whose installed name holds ".EXE" anywhere (letters in any case):
// such files are held by running programs, so moving them is retried.
bool IsExecutableEntry(std::string_view installed_name);

// Two file names alike but for the case of ASCII letters.
bool SameFileName(std::string_view a, std::string_view b);

// The file name part of a path (after the last '\' or '/').
std::string FileNameOf(std::string_view path);

// Text with every character up to the blank removed from both ends.
std::string TrimBlanks(std::string_view text);

// A decimal integer as text, or `fallback` for anything else.
long long IntOrDefault(std::string_view text, long long fallback);

}  // namespace zucid
