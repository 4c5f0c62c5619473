/*
 * Moves a file with MoveFileExW, replacing an existing target and letting Windows copy and delete
 * across volumes; a failure reports the GetLastError code.
 */
#include <windows.h>

#include "platform/file_move.h"
#include "platform/wide_text.h"

namespace zucid {

bool MoveFileReplacing(const std::string& from, const std::string& to, std::string* error) {
  if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
    return true;
  }
  if (error) *error = "MoveFileEx error " + std::to_string(GetLastError());
  return false;
}

}  // namespace zucid
