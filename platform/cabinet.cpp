/*
 * Splits a cabinet entry name on either slash into its components, and returns nullopt when any
 * component is empty, is "." or "..", ends in a dot or space, or holds a colon or a control byte.
 */
#include "platform/cabinet.h"

namespace zucid {

std::optional<std::vector<std::string>> CabinetEntryComponents(std::string_view name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = name.find_first_of("\\/", start);
    std::string_view part =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (part.back() == '.' || part.back() == ' ') return std::nullopt;
    for (char c : part) {
      if (c == ':' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    }
    parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace zucid
