/*
 * Reads a file's fixed version block through the Windows version API. The size query decides
 * whether a resource exists, the whole resource is then loaded, and its root block gives the four
 * version fields.
 */
#include <windows.h>

#include <stdexcept>
#include <vector>

#include "platform/file_version.h"
#include "platform/wide_text.h"

namespace zucid {

FileVersionRead ReadFileVersion(const std::string& path, FileVersion* version) {
  const std::wstring wide = Widen(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) return FileVersionRead::kNoResource;
  std::vector<BYTE> info(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, info.data())) {
    throw std::runtime_error("버전 정보를 읽을 수 없습니다 (오류 " +
                             std::to_string(GetLastError()) + ")");
  }
  void* block = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), L"\\", &block, &length) || !block ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return FileVersionRead::kNoFixedBlock;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
  // Each DWORD holds two fields, high word first: dwFileVersionMS 0x00010002 gives major 1 and
  // minor 2.
  version->major = HIWORD(fixed->dwFileVersionMS);
  version->minor = LOWORD(fixed->dwFileVersionMS);
  version->build = HIWORD(fixed->dwFileVersionLS);
  version->revision = LOWORD(fixed->dwFileVersionLS);
  return FileVersionRead::kRead;
}

}  // namespace zucid
