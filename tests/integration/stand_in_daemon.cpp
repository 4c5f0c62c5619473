// A stand-in for the daemon in the updater's Wine test: a Windows program
// with a version resource that notes each start in started.txt beside
// itself ("started 18", its version's minor field) and ends.
#include <windows.h>

#include <fstream>
#include <string>

#include "platform/file_version.h"
#include "platform/paths.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace zucid;
  FileVersion v;
  int minor = -1;
  try {
    if (ReadFileVersion(ExecutablePath(), &v) == FileVersionRead::kRead) minor = v.minor;
  } catch (...) {
  }
  std::ofstream out(ExecutableFolder() + "started.txt", std::ios::app | std::ios::binary);
  out << "started " << minor << "\r\n";
  return 0;
}
