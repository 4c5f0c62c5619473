/*
 * Implements durable files with Win32. The append handle lets others read but not write, and each
 * append seeks to the end, writes and calls FlushFileBuffers. A replacement writes a ".new"
 * sibling, flushes it and moves it over the target with write-through.
 */
#include <windows.h>

#include <system_error>

#include "platform/durable_file.h"
#include "platform/wide_text.h"

namespace zucid {
namespace {

// Message text for the calling thread's last Win32 error.
std::string LastErrorText() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

bool WriteAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    // Writes at most 1 MiB per call so the count fits a DWORD; a 3 MiB buffer takes three calls,
    // and a zero-byte write counts as failure.
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), piece, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

class WinAppendFile final : public DurableAppendFile {
 public:
  explicit WinAppendFile(HANDLE h) : h_(h) {}
  ~WinAppendFile() override { CloseHandle(h_); }
  bool Append(std::string_view bytes) override {
    LARGE_INTEGER end{};
    // The handle is not in append mode and Truncate moves the pointer, so each append seeks to the
    // end first.
    return SetFilePointerEx(h_, end, nullptr, FILE_END) && WriteAll(h_, bytes) &&
           FlushFileBuffers(h_);
  }
  bool Truncate(std::uint64_t size) override {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts or extends the file at the pointer set just before.
    return SetFilePointerEx(h_, at, nullptr, FILE_BEGIN) && SetEndOfFile(h_) &&
           FlushFileBuffers(h_);
  }

 private:
  HANDLE h_;
};

}  // namespace

std::unique_ptr<DurableAppendFile> DurableAppendFile::Open(const std::string& path,
                                                           std::string* error) {
  // Others may read while it is open but not write; OPEN_ALWAYS creates a missing file.
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = LastErrorText();
    return nullptr;
  }
  return std::make_unique<WinAppendFile>(h);
}

bool ReadWholeFile(const std::string& path, std::string* content) {
  content->clear();
  // Shares writing and deletion too, so the file can be read while a DurableAppendFile holds it
  // open for writing.
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    // A missing file or folder counts as a read of nothing.
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    // A failed read returns false and keeps what was read before it.
    if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    content->append(buffer, got);
  }
  CloseHandle(h);
  return ok;
}

bool ReplaceFileDurably(const std::string& path, std::string_view content, std::string* error) {
  const std::wstring target = Widen(path);
  const std::wstring temp = target + L".new";
  // No sharing while the new content is written; CREATE_ALWAYS empties a leftover temporary.
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = h != INVALID_HANDLE_VALUE && WriteAll(h, content) && FlushFileBuffers(h);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  // The move runs only after the data was flushed; WRITE_THROUGH makes it return only once the
  // move is on disk.
  ok = ok && MoveFileExW(temp.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) {
    // On any failure the temporary is deleted and the last Win32 error becomes the reason.
    if (error) *error = LastErrorText();
    DeleteFileW(temp.c_str());
  }
  return ok;
}

}  // namespace zucid
