// An entry name as a cabinet stores it: whatever it splits into must be plain
// file and folder names that stay below the target folder.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/cabinet.h"

using namespace zucid;
using namespace zucid::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Names reach us as C strings from the cabinet: they end at a NUL.
  std::string_view name = AsText(data, size);
  name = name.substr(0, name.find('\0'));
  const auto parts = CabinetEntryComponents(name);
  if (!parts) return 0;
  Check(!parts->empty(), "accepted name without components", name);
  std::size_t total = 0;
  for (const std::string& c : *parts) {
    Check(!c.empty(), "empty component", name);
    Check(c != "." && c != "..", "dot component", name);
    Check(c.find_first_of("/\\:") == std::string::npos, "separator or colon in a component", c);
    Check(c.back() != '.' && c.back() != ' ', "component ends in a dot or blank", c);
    total += c.size();
  }
  Check(total <= name.size(), "components longer than the name", name);
  return 0;
}
