/*
 * Scans /proc to find processes by executable name and to tell whether one is still alive.
 * KillProcessesByName reads each numeric entry's exe link and argv[0] through ProcessNames and
 * sends SIGKILL on a case-blind match; WaitForProcessEnd polls Running every 10 ms, calling the
 * pump between polls.
 */
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/processes.h"

namespace zucid {
namespace {

std::string BaseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameNameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The names a process goes by: its executable's file and its argv[0] (a
// script run by an interpreter has only the latter).
std::vector<std::string> ProcessNames(const std::string& pid) {
  std::vector<std::string> names;
  std::string link = "/proc/" + pid + "/exe";
  char buffer[4096];
  // readlink does not end the text with a terminator, so only the n bytes it reports are used.
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n > 0) {
    std::string target(buffer, static_cast<size_t>(n));
    constexpr char kDeleted[] = " (deleted)";
    // The kernel appends " (deleted)" to the link once the executable file has been removed or
    // replaced; cutting it lets the name still match.
    if (target.size() > sizeof kDeleted - 1 &&
        target.compare(target.size() - (sizeof kDeleted - 1), std::string::npos, kDeleted) == 0)
      target.resize(target.size() - (sizeof kDeleted - 1));
    names.push_back(BaseName(target));
  }
  std::ifstream cmdline("/proc/" + pid + "/cmdline", std::ios::binary);
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  if (!argv0.empty()) names.push_back(BaseName(argv0));
  return names;
}

// A zombie has ended; only its parent has not collected it yet.
bool Running(unsigned long pid) {
  // EPERM means the process exists but may not be signalled, so it still counts as running.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The state letter follows the last ')', since the command name in parentheses may itself hold
  // ')' or spaces: in "42 (a) b) S 1" the last ')' is followed by a space, then S.
  auto paren = text.rfind(')');
  // Unreadable stat text counts as ended; text with no state after the ')' counts as running.
  if (paren == std::string::npos || paren + 2 >= text.size()) return !text.empty();
  char state = text[paren + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace

bool KillProcessesByName(const std::string& exe_name) {
  bool result = false;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return false;
  const std::string self = std::to_string(::getpid());
  while (dirent* entry = ::readdir(dir)) {
    std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
      continue;
    for (const std::string& name : ProcessNames(pid)) {
      if (SameNameNoCase(name, exe_name)) {
        // result keeps only the outcome of the last match, and a process is killed once even when
        // both its names match.
        result = ::kill(static_cast<pid_t>(std::stoul(pid)), SIGKILL) == 0;
        break;
      }
    }
  }
  ::closedir(dir);
  return result;
}

ProcessWait WaitForProcessEnd(unsigned long pid, std::chrono::milliseconds limit,
                              const std::function<void()>& pump) {
  // pid 0 is turned away because kill with 0 would address the caller's process group.
  if (pid == 0 || !Running(pid)) return ProcessWait::kNotOpened;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (!Running(pid)) return ProcessWait::kEnded;
    if (limit.count() >= 0 && std::chrono::steady_clock::now() - start >= limit)
      return ProcessWait::kTimedOut;
    if (pump) pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace zucid
