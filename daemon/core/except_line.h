// The one form of an error line in the activity log, and the guard that
// catches at a handler's boundary so that nothing reaches the message loop.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "daemon/core/text_util.h"

namespace zucid {

// "[except] " + place + " : " + the trimmed message.
inline std::string ExceptLine(std::string_view place, const std::exception& e) {
  return "[except] " + std::string(place) + " : " + Trim(e.what());
}

// Runs `action`; what it throws is logged through `log` as an ExceptLine.
template <class LogFn, class Action>
void Guarded(LogFn&& log, std::string_view place, Action&& action) {
  try {
    action();
  } catch (const std::exception& e) {
    log(ExceptLine(place, e));
  }
}

// Runs `action` and swallows what it throws: for the steps whose failure
// changes nothing the shop owner could act on.
template <class Action>
void Quietly(Action&& action) {
  try {
    action();
  } catch (...) {
  }
}

}  // namespace zucid
