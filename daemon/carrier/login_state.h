// The carrier login as the rest of the daemon reads it. Written on the main
// thread only; the flags are polled from other threads without a lock.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace zucid {

struct LoginState {
  std::atomic<bool> IsCidLoggedIn{false};
  // A login or logout is under way.
  std::atomic<bool> IsLoginBusy{false};
  // The last KT connection event; 0 (also an LG U+ network error) cuts every
  // logout wait short.
  std::atomic<int> CidConnectState{-1};
  // Consecutive KT login requests answered 1601 (network error).
  int ReLoginCount = 0;
  // Consecutive KT login requests answered 301 (logged in elsewhere).
  int KickOutCount = 0;
  // The login button's action is running (its re-entry guard); polled by
  // the web login.
  std::atomic<bool> Fbtn_Login_ProcLock{false};

  // The ID of the last login request; read by the web start command.
  std::string CidLoginId() const {
    std::lock_guard<std::mutex> lock(CidLoginIdLock);
    return CidLoginId_;
  }
  void SetCidLoginId(std::string id) {
    std::lock_guard<std::mutex> lock(CidLoginIdLock);
    CidLoginId_ = std::move(id);
  }

 private:
  mutable std::mutex CidLoginIdLock;
  std::string CidLoginId_;
};

}  // namespace zucid
