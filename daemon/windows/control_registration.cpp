/*
 * Keeps a control file registered from the program's folder while running the elevated tool as
 * seldom as possible. RegisterControl compares the file's stamp with the one stored in Config.ini,
 * and the registry's type-library path with the file's own path. It unregisters and then registers
 * only when either differs, then stores the new stamp. UnregisterControl runs the tool only when
 * the type library is registered at all, then clears the stamp. All system access goes through
 * RegistrationSystem, so a null one turns both into no-ops.
 */
#include "daemon/windows/control_registration.h"

#include <chrono>
#include <exception>
#include <thread>

#include "daemon/core/config.h"
#include "daemon/core/except_line.h"

namespace zucid {

namespace {

// Only ASCII letters fold; every other byte must match exactly.
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Quoted so that a folder with spaces stays one argument to the tool.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

// For guid G at version 1.2 this gives TypeLib\G\1.2\0\win32, the key whose default value names
// the registered file.
std::string TypeLibWin32Key(const TypeLibId& id) {
  return "TypeLib\\" + id.guid + "\\" + std::to_string(id.major) + "." +
         std::to_string(id.minor) + "\\0\\win32";
}

bool SameRegisteredPath(const std::string& registered, const std::string& path) {
  std::string bare;
  for (char c : registered) {
    // Double quotes are dropped wherever they appear in the registry value before comparing.
    if (c != '"') bare += c;
  }
  if (bare.size() != path.size()) return false;
  for (size_t i = 0; i < bare.size(); ++i) {
    if (FoldAscii(bare[i]) != FoldAscii(path[i])) return false;
  }
  return true;
}

ControlRegistration::ControlRegistration(LogFn log, std::string exe_folder,
                                         std::unique_ptr<RegistrationSystem> system,
                                         SleepFn sleep)
    : log_(std::move(log)),
      exe_folder_(std::move(exe_folder)),
      system_(std::move(system)),
      sleep_(std::move(sleep)) {}

// Each run is waited for (up to a bound) before the next: started together,
// an unregistering run that ends after the registering one would undo it.
void ControlRegistration::RunTool(const std::string& arguments) {
  system_->ShellExecuteHidden("runas", kTool, arguments, kToolWaitMs);
}

// An injected sleep lets tests run without the real delay.
void ControlRegistration::Pause() {
  if (sleep_) {
    sleep_(kPauseMs);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
  }
}

// The tool runs elevated: its result is never read, and the stamp is written
// even when the user declined. The registry check finds
// that out at the next start and registers again.
void ControlRegistration::RegisterControl(const std::string& FileName, const std::string& IniKey) {
  if (!system_) {
    log_("[등록] " + FileName + " : Windows에서만 등록합니다");
    return;
  }
  try {
    const std::string path = exe_folder_ + FileName;
    if (!system_->FileExists(path)) {
      log_(FileName + " 파일이 없습니다!");
      return;
    }
    const std::string stamp = system_->FileStamp(path);
    Config config(exe_folder_ + "Config.ini");
    const std::string stored = config.ReadString("SYSTEM", IniKey, "");

    bool registered = false;
    TypeLibId lib;
    std::string value;
    if (system_->LoadTypeLibId(path, &lib) &&
        system_->ReadClassesRootDefault(TypeLibWin32Key(lib), &value)) {
      // When the library cannot be read or the key does not open, registered stays false and
      // registration runs.
      registered = SameRegisteredPath(value, path);
    }
    if (stamp == stored && registered) return;

    // The file is unregistered and then registered, each run followed by a pause before the next
    // step.
    RunTool("/u /s " + Quoted(path));
    Pause();
    RunTool("/s " + Quoted(path));
    Pause();
    config.WriteString("SYSTEM", IniKey, stamp);
  } catch (const std::exception& e) {
    log_(ExceptLine(FileName + " 등록 실패", e));
  }
}

void ControlRegistration::UnregisterControl(const std::string& FileName,
                                            const std::string& IniKey) {
  if (!system_) return;
  try {
    const std::string path = exe_folder_ + FileName;
    if (!system_->FileExists(path)) return;
    TypeLibId lib;
    if (!system_->LoadTypeLibId(path, &lib) ||
        !system_->ClassesRootKeyExists("TypeLib\\" + lib.guid)) {
      return;
    }
    RunTool("/u /s " + Quoted(path));
    Pause();
    // The next RegisterControl then registers again, since the stored stamp no longer matches the
    // file's.
    Config(exe_folder_ + "Config.ini").WriteString("SYSTEM", IniKey, "");
  } catch (const std::exception& e) {
    log_(ExceptLine(FileName + " 해제 실패", e));
  }
}

}  // namespace zucid
