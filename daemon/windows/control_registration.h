// Registration of the carrier control files with Windows. Only the control of
// the chosen carrier stays registered, from the program's folder, in the file
// version that lies there: registration runs again only when the file
// changed or the registry points elsewhere.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zucid {

// A type library as the registry files it: HKEY_CLASSES_ROOT\TypeLib\{GUID}\M.m.
struct TypeLibId {
  std::string guid;  // braced, upper case
  int major = 0;
  int minor = 0;
};

// What registration needs of the system (control_registration_win.cpp).
// Tests stand in for all of it, or only for the shell.
class RegistrationSystem {
 public:
  virtual ~RegistrationSystem() = default;
  virtual bool FileExists(const std::string& path) = 0;
  // The file's last-write time, local, as text; throws when it cannot be read.
  virtual std::string FileStamp(const std::string& path) = 0;
  // The type library in the file; false when there is none or it cannot be read.
  virtual bool LoadTypeLibId(const std::string& path, TypeLibId* id) = 0;
  // The default value of a key under HKEY_CLASSES_ROOT, opened read-only;
  // false when the key does not open.
  virtual bool ReadClassesRootDefault(const std::string& key, std::string* value) = 0;
  virtual bool ClassesRootKeyExists(const std::string& key) = 0;
  // Starts `program` through the shell with `verb`, hidden, and waits for it
  // to end, at most `wait_ms`. Whether it started or succeeded is not told.
  virtual void ShellExecuteHidden(const std::string& verb, const std::string& program,
                                  const std::string& arguments, int wait_ms) = 0;
};

// The system's own; null where there is nothing to register (the host).
std::unique_ptr<RegistrationSystem> MakeRegistrationSystem();

class ControlRegistration {
 public:
  using LogFn = std::function<void(const std::string& line)>;
  using SleepFn = std::function<void(int ms)>;

  // `exe_folder` ends in a separator; Config.ini lies there. `system` null:
  // registration does not apply, and RegisterControl says so in one line.
  // `sleep` null: a real sleep.
  ControlRegistration(LogFn log, std::string exe_folder,
                      std::unique_ptr<RegistrationSystem> system = MakeRegistrationSystem(),
                      SleepFn sleep = {});

  // `FileName` in the program's folder; `IniKey` the SYSTEM key of Config.ini
  // that holds the file's stamp as last registered.
  void RegisterControl(const std::string& FileName, const std::string& IniKey);
  void UnregisterControl(const std::string& FileName, const std::string& IniKey);

  static constexpr char kTool[] = "regsvr32.exe";
  static constexpr int kPauseMs = 500;
  // How long one run of the tool may take before registration goes on.
  static constexpr int kToolWaitMs = 10000;

 private:
  void RunTool(const std::string& arguments);
  void Pause();

  LogFn log_;
  std::string exe_folder_;
  std::unique_ptr<RegistrationSystem> system_;
  SleepFn sleep_;
};

// "HKEY_CLASSES_ROOT"-relative key of a type library's Win32 file:
// TypeLib\{GUID}\M.m\0\win32.
std::string TypeLibWin32Key(const TypeLibId& id);

// The registry's path (double quotes dropped) names `path`, letter case aside.
bool SameRegisteredPath(const std::string& registered, const std::string& path);

}  // namespace zucid
