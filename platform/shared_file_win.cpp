/*
 * Appends bytes to a shared file on Windows. CreateFileW opens or creates the file with read and
 * write sharing. The size is read before the pointer moves to the end, and an empty file gets the
 * prefix and the bytes as one buffer. FileHandle closes the handle on every return path.
 */
#include <windows.h>

#include "platform/shared_file.h"
#include "platform/wide_text.h"

namespace zucid {
namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() {
    if (valid()) ::CloseHandle(h_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

bool WriteAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count, so a larger view goes in chunks of 0x10000000 bytes; 600 MiB,
    // for example, is written as 256, 256 and 88 MiB.
    DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    // A zero count counts as failure, because the loop would otherwise never end.
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

AppendResult AppendToSharedFile(const std::string& path, std::string_view bytes,
                                std::string_view prefix_if_empty) {
  FileHandle file(::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return AppendResult::kOpenFailed;

  LARGE_INTEGER size{};
  // The size is read before the seek, and only this size decides whether the prefix goes first.
  if (!::GetFileSizeEx(file.get(), &size)) return AppendResult::kWriteFailed;
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(file.get(), zero, nullptr, FILE_END)) return AppendResult::kWriteFailed;

  if (size.QuadPart == 0 && !prefix_if_empty.empty()) {
    // One write, so a reader never sees the prefix without the line.
    std::string all;
    all.reserve(prefix_if_empty.size() + bytes.size());
    all.append(prefix_if_empty).append(bytes);
    return WriteAll(file.get(), all) ? AppendResult::kWritten : AppendResult::kWriteFailed;
  }
  return WriteAll(file.get(), bytes) ? AppendResult::kWritten : AppendResult::kWriteFailed;
}

}  // namespace zucid
