// On the host the session's autostart folder stands for the task scheduler:
// $XDG_CONFIG_HOME/autostart/ZuCIDDaemon.desktop (~/.config when unset).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "daemon/windows/logon_task.h"

namespace zucid::logon_task {

namespace {

namespace fs = std::filesystem;

fs::path AutostartFolder() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute path counts, as the XDG rules say.
  if (config_home && config_home[0] == '/') return fs::path(config_home) / "autostart";
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw std::runtime_error("HOME 이 없어 자동실행 폴더를 찾을 수 없습니다");
  return fs::path(home) / ".config" / "autostart";
}

fs::path EntryPath() { return AutostartFolder() / (std::string(kLogonTaskName) + ".desktop"); }

// One argument of Exec: quoted, with the characters the quoting reserves
// escaped, then the string escapes of the file (a backslash doubled) and
// field codes kept literal.
std::string ExecArgument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

// A value of the file: no line breaks, a backslash doubled.
std::string PlainValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

}  // namespace

void Register(const std::string& exe_path) {
  const fs::path entry = EntryPath();
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) throw std::runtime_error(entry.parent_path().string() + " : " + ec.message());
  const std::string folder = fs::path(exe_path).parent_path().string() + "/";
  // Written beside and renamed, so a session never reads half an entry.
  const fs::path temp = entry.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << kLogonTaskName << "\n"
        << "Comment=ZuCID Daemon 자동 실행\n"
        << "Exec=" << ExecArgument(exe_path) << "\n"
        << "Path=" << PlainValue(folder) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n"
        << "X-GNOME-Autostart-Delay=60\n";
    out.close();
    if (!out) {
      const int error = errno;
      fs::remove(temp, ec);
      throw std::runtime_error(temp.string() + " : " + std::strerror(error));
    }
  }
  fs::rename(temp, entry, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw std::runtime_error(entry.string() + " : " + ec.message());
  }
}

void Remove() {
  const fs::path entry = EntryPath();
  std::error_code ec;
  fs::remove(entry, ec);  // none there, or not removable: as a failing deletion, ignored
}

}  // namespace zucid::logon_task
