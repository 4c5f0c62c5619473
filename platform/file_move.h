// Moving one file over another, the way update files are put in place.
#pragma once

#include <string>

namespace zucid {

// Moves the file `from` to `to` (UTF-8), replacing a file that is there and
// copying when the two lie on different volumes. False, with the reason in
// `error` when given, when the move failed (a target in use, say).
bool MoveFileReplacing(const std::string& from, const std::string& to, std::string* error = nullptr);

}  // namespace zucid
