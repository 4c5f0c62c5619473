/*
 * Uses a named mutex as the single-instance token, and MutexInstance closes its handle when
 * destroyed.
 */
#include <windows.h>

#include "platform/single_instance.h"
#include "platform/wide_text.h"

namespace zucid {
namespace {

class MutexInstance : public SingleInstance {
 public:
  explicit MutexInstance(HANDLE h) : h_(h) {}
  ~MutexInstance() override { CloseHandle(h_); }

 private:
  HANDLE h_;
};

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::Acquire(const std::string& name) {
  HANDLE h = CreateMutexW(nullptr, FALSE, Widen(name).c_str());
  if (h == nullptr) return nullptr;
  // CreateMutexW still returns a handle when another process already created the mutex, so that
  // handle is closed and the name refused.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<MutexInstance>(h);
}

}  // namespace zucid
