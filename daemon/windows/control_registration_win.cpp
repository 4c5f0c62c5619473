/*
 * Implements RegistrationSystem with Win32, COM and registry calls. Files are checked by their
 * attributes and stamped with their last-write time turned to local time, and their type library
 * is read for its GUID and version. Registry lookups open HKEY_CLASSES_ROOT read-only, and the
 * tool is started through the shell so that the "runas" verb can elevate it.
 * MakeRegistrationSystem hands out a new instance for ControlRegistration to own.
 */
#include <windows.h>

#include <oleauto.h>
#include <shellapi.h>

#include <memory>
#include <stdexcept>

#include "daemon/windows/control_registration.h"
#include "platform/local_time.h"
#include "platform/scoped_handles_win.h"
#include "platform/wide_text.h"

namespace zucid {

namespace {

// The Win32 error number is appended to the message in parentheses.
std::runtime_error Win32Failure(const std::string& what, DWORD error) {
  return std::runtime_error(what + " (오류 " + std::to_string(error) + ")");
}

// Deleter so the loaded type library is released on every return of LoadTypeLibId.
struct TypeLibRelease {
  void operator()(ITypeLib* lib) const { lib->Release(); }
};

class WinRegistrationSystem : public RegistrationSystem {
 public:
  bool FileExists(const std::string& path) override {
    DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    // A directory of that name counts as no file.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  std::string FileStamp(const std::string& path) override {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Failures throw; RegisterControl's catch turns them into a log line.
    if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) {
      throw Win32Failure("파일 시각을 읽을 수 없습니다", GetLastError());
    }
    SYSTEMTIME utc{}, local{};
    if (!FileTimeToSystemTime(&data.ftLastWriteTime, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
      throw Win32Failure("파일 시각을 바꿀 수 없습니다", GetLastError());
    }
    LocalDateTime t;
    t.year = local.wYear, t.month = local.wMonth, t.day = local.wDay;
    t.hour = local.wHour, t.minute = local.wMinute, t.second = local.wSecond;
    return FormatDateTime(t);
  }

  // Loaded without registering it: looking must not change what we look at.
  bool LoadTypeLibId(const std::string& path, TypeLibId* id) override {
    ITypeLib* raw = nullptr;
    if (FAILED(LoadTypeLibEx(Widen(path).c_str(), REGKIND_NONE, &raw)) || !raw) return false;
    std::unique_ptr<ITypeLib, TypeLibRelease> lib(raw);
    TLIBATTR* attr = nullptr;
    // attr must be handed back with ReleaseTLibAttr; the early return happens only when none was
    // given.
    if (FAILED(lib->GetLibAttr(&attr)) || !attr) return false;
    wchar_t guid[64] = {};
    // StringFromGUID2 writes the braced form, which fits well within 64 wide characters.
    StringFromGUID2(attr->guid, guid, 64);
    id->guid = Narrow(guid);
    id->major = attr->wMajorVerNum;
    id->minor = attr->wMinorVerNum;
    lib->ReleaseTLibAttr(attr);
    return true;
  }

  bool ReadClassesRootDefault(const std::string& key, std::string* value) override {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Widen(key).c_str(), 0, KEY_READ, &raw) !=
        ERROR_SUCCESS) {
      return false;
    }
    ScopedRegistryKey opened(raw);
    DWORD type = 0, size = 0;
    value->clear();
    // The first query asks only for the type and byte size of the default value; a missing or
    // non-text value leaves *value empty but still reports the key as present.
    if (RegQueryValueExW(raw, nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
      return true;  // the key is there, its value names no file
    }
    // One character more than the reported size leaves room for a terminator the stored value may
    // lack.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(raw, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                         &size) != ERROR_SUCCESS) {
      return true;
    }
    // Cut at the first null, so a terminated value does not carry trailing nulls into the path
    // comparison.
    text.resize(wcsnlen(text.c_str(), text.size()));
    *value = Narrow(text);
    return true;
  }

  bool ClassesRootKeyExists(const std::string& key) override {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Widen(key).c_str(), 0, KEY_READ, &raw) !=
        ERROR_SUCCESS) {
      return false;
    }
    // The key is opened only to test that it exists, and is closed again when opened leaves scope.
    ScopedRegistryKey opened(raw);
    return true;
  }

  void ShellExecuteHidden(const std::string& verb, const std::string& program,
                          const std::string& arguments, int wait_ms) override {
    const std::wstring wide_verb = Widen(verb), wide_program = Widen(program),
                       wide_arguments = Widen(arguments);
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    // NOCLOSEPROCESS returns the process handle needed for the wait; FLAG_NO_UI keeps error
    // dialogs from showing.
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    sei.lpVerb = wide_verb.c_str();
    sei.lpFile = wide_program.c_str();
    sei.lpParameters = wide_arguments.c_str();
    sei.nShow = SW_HIDE;
    // When the user declines elevation or no handle comes back, nothing is waited for; after
    // wait_ms the tool may still be running and is left to finish.
    if (ShellExecuteExW(&sei) && sei.hProcess) {
      WaitForSingleObject(sei.hProcess, static_cast<DWORD>(wait_ms));
      CloseHandle(sei.hProcess);
    }
  }
};

}  // namespace

std::unique_ptr<RegistrationSystem> MakeRegistrationSystem() {
  return std::make_unique<WinRegistrationSystem>();
}

}  // namespace zucid
