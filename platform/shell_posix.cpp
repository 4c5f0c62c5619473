#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/shell.h"

extern char** environ;

namespace zucid {

unsigned long CurrentProcessId() { return static_cast<unsigned long>(::getpid()); }

// The host has no elevation; the program is started with the argument text as
// its one argument, as the Windows shell would pass it.
namespace {

// The parameter text split as a Windows program's start-up code splits it:
// blanks separate, double quotes group (without the backslash rules, which
// our parameters never need).
std::vector<std::string> SplitParameters(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) out.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) out.push_back(current);
  return out;
}

}  // namespace

bool ShellRunAs(const std::string& file, const std::string& arguments) {
  std::vector<std::string> parts = SplitParameters(arguments);
  std::vector<char*> argv{const_cast<char*>(file.c_str())};
  for (auto& p : parts) argv.push_back(p.data());
  argv.push_back(nullptr);
  pid_t pid;
  return ::posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

bool ShellStartProgram(const std::string& file, const std::string& parameters) {
  std::vector<char*> argv{const_cast<char*>(file.c_str())};
  if (!parameters.empty()) argv.push_back(const_cast<char*>(parameters.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In its own folder, as the shell starts a program; the path is absolute then.
  if (auto slash = file.rfind('/'); !file.empty() && file[0] == '/' && slash > 0)
    posix_spawn_file_actions_addchdir_np(&actions, file.substr(0, slash).c_str());
  pid_t pid;
  int rc = ::posix_spawn(&pid, file.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0;
}

bool ShellOpen(const std::string& target) {
  std::string opener = "xdg-open";
  std::vector<char*> argv{opener.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid;
  return ::posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

}  // namespace zucid
