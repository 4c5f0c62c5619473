#include "platform/process_guard.h"

namespace zucid {

// Shared objects are found through the loader's own fixed paths.
void RestrictDllSearch() {}

}  // namespace zucid
