// One running daemon per machine: a named mutex on Windows, a locked file on the host.
#pragma once

#include <memory>
#include <string>

namespace zucid {

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Takes the name for this process. Returns null when another process holds it
  // or it could not be created. The name is held until the object is destroyed.
  static std::unique_ptr<SingleInstance> Acquire(const std::string& name);
};

}  // namespace zucid
