// A request's header fields as the HTTP servers hand them on: names
// lower-cased, the values of a repeated field joined with ", ". Works on any
// field list whose entries have name_string() and value().
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

namespace zucid {

template <class Fields>
std::map<std::string, std::string> LowerCaseHeaders(const Fields& fields) {
  std::map<std::string, std::string> out;
  for (const auto& field : fields) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto [it, fresh] = out.emplace(name, std::string(field.value()));
    if (!fresh) it->second += ", " + std::string(field.value());
  }
  return out;
}

}  // namespace zucid
