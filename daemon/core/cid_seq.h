// CidSeq: the sequence key the point-of-sale page hands over with its login.
// The call history upload sends what the carrier holds that is newer, then
// empties it. Written and read from any thread.
#pragma once

#include <mutex>
#include <string>

namespace zucid {

class CidSeqSlot {
 public:
  std::string Get() const {
    std::lock_guard<std::mutex> lock(CidSeqLock);
    return CidSeq;
  }
  void Set(std::string seq) {
    std::lock_guard<std::mutex> lock(CidSeqLock);
    CidSeq = std::move(seq);
  }
  // Empties it only when it still holds `seen`: a key the page sent
  // meanwhile waits for the next upload.
  void ClearIf(const std::string& seen) {
    std::lock_guard<std::mutex> lock(CidSeqLock);
    if (CidSeq == seen) CidSeq.clear();
  }

 private:
  mutable std::mutex CidSeqLock;
  std::string CidSeq;
};

}  // namespace zucid
