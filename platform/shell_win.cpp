/*
 * Runs the shell helpers through ShellExecuteW with the verbs runas and open, in a normal window.
 * ShellExecuteW signals success with a value above 32, and each function turns that into its bool.
 */
#include <windows.h>

#include <shellapi.h>

#include "platform/shell.h"
#include "platform/wide_text.h"

namespace zucid {

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

bool ShellRunAs(const std::string& file, const std::string& arguments) {
  HINSTANCE r = ShellExecuteW(nullptr, L"runas", Widen(file).c_str(), Widen(arguments).c_str(),
                              nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(r) > 32;
}

bool ShellStartProgram(const std::string& file, const std::string& parameters) {
  std::wstring wide_file = Widen(file);
  std::wstring folder;
  // The folder is the path up to the last backslash or slash, so C:\app\x.exe gives C:\app; a bare
  // name leaves it empty and passes nullptr.
  if (auto slash = wide_file.find_last_of(L"\\/"); slash != std::wstring::npos)
    folder = wide_file.substr(0, slash);
  HINSTANCE r = ShellExecuteW(nullptr, L"open", wide_file.c_str(),
                              parameters.empty() ? nullptr : Widen(parameters).c_str(),
                              folder.empty() ? nullptr : folder.c_str(), SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(r) > 32;
}

bool ShellOpen(const std::string& target) {
  HINSTANCE r =
      ShellExecuteW(nullptr, L"open", Widen(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(r) > 32;
}

}  // namespace zucid
