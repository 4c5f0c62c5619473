// One updater at a time, by a name taken after its executable's file.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/single_instance.h"

namespace zucid {

// The updater that started the daemon a moment ago may still be ending with
// the name taken, while that daemon already hands over to a new one: a new
// copy waits for the name a while (`attempts` times `pause`), and only a copy
// that keeps running makes it end. Null when the name stays taken.
inline std::unique_ptr<SingleInstance> AcquireUpdaterInstance(
    const std::string& name, int attempts = 100,
    std::chrono::milliseconds pause = std::chrono::milliseconds(100)) {
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) std::this_thread::sleep_for(pause);
    if (auto held = SingleInstance::Acquire(name)) return held;
  }
  return nullptr;
}

}  // namespace zucid
