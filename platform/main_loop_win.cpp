// The Windows loop: the thread's message queue. A message-only window owned by
// the loop receives the wake-ups for posted tasks, the quit requests of other
// threads and the WM_TIMER of its timers; every other window of the thread
// (the main window, dialogs) is served by the same pump.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/main_loop.h"
#include "platform/task_queue.h"

namespace zucid {
namespace {

constexpr UINT kWakeMessage = WM_APP + 0x51;
constexpr UINT kQuitMessage = WM_APP + 0x52;
constexpr wchar_t kWindowClass[] = L"ZuCIDMainLoopWindow";

class Shared final : public internal::TaskQueue {
 public:
  explicit Shared(HWND hwnd) : hwnd_(hwnd) {}

  // The wake message has been taken off the queue; the next Post sends another.
  void ClearWake() {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_pending_ = false;
  }

  // Makes sure queued tasks have a wake message on its way.
  void EnsureWake() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (HasTasksLocked()) WakeLocked();
  }

  // Asks the main thread to post WM_QUIT; for other threads.
  void PostQuit(int exit_code) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hwnd_) PostMessageW(hwnd_, kQuitMessage, static_cast<WPARAM>(exit_code), 0);
  }

  void DetachWindow() {
    std::lock_guard<std::mutex> lock(mutex_);
    hwnd_ = nullptr;
    wake_pending_ = false;
  }

  // Set by Quit, by a WM_QUIT seen in the queue; never cleared.
  std::atomic<bool> quitting{false};
  // A quit that Run has not yet returned for.
  std::atomic<bool> quit_pending{false};

 protected:
  void WakeLocked() override {
    // One wake message at most: a burst of posts must not flood the thread's
    // message queue (it holds only so many messages).
    if (wake_pending_ || !hwnd_) return;
    wake_pending_ = PostMessageW(hwnd_, kWakeMessage, 0, 0) != FALSE;
  }

 private:
  HWND hwnd_;  // null once the loop is shut down
  bool wake_pending_ = false;
};

class WinMainLoop final : public MainLoop {
 public:
  WinMainLoop() : main_thread_(GetCurrentThreadId()) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    static const bool registered = [instance] {
      WNDCLASSEXW wc = {};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &WinMainLoop::WindowProc;
      wc.hInstance = instance;
      wc.lpszClassName = kWindowClass;
      return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (registered) {
      hwnd_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                              nullptr);
    }
    if (!hwnd_) {
      throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                              "MainLoop window");
    }
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    shared_ = std::make_shared<Shared>(hwnd_);
  }

  ~WinMainLoop() override { Shutdown(); }

  bool Post(Task task) override { return shared_->Post(std::move(task)); }

  bool Send(Task task) override {
    if (IsMainThread()) {
      if (shared_->IsClosed()) return false;
      if (task) task();
      return true;
    }
    // The copy keeps the queue alive even if the loop goes away meanwhile.
    std::shared_ptr<Shared> shared = shared_;
    return shared->SendAndWait(std::move(task));
  }

  void ProcessPending() override {
    assert(IsMainThread());
    // A timer whose callback outlasts its interval would be due again at once;
    // each timer fires once per call so that this always returns.
    std::vector<UINT_PTR> fired;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Put back for Run (or an outer modal loop) to end on.
        shared_->quitting = true;
        shared_->quit_pending = true;
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      if (msg.hwnd == hwnd_ && hwnd_) {
        if (msg.message == kWakeMessage) {
          // The tasks run below, after the messages.
          shared_->ClearWake();
          continue;
        }
        if (msg.message == WM_TIMER) {
          if (std::find(fired.begin(), fired.end(), msg.wParam) != fired.end()) continue;
          fired.push_back(msg.wParam);
        }
      }
      Dispatch(msg);
    }
    // Only the tasks queued now: a task that re-posts itself waits for the next call.
    for (std::size_t n = shared_->Size(); n > 0 && shared_->RunOne(); --n) {
    }
  }

  TimerId StartTimer(std::uint32_t interval_ms, Task on_tick) override {
    assert(IsMainThread());
    if (!hwnd_) return kNoTimer;
    TimerId id = next_timer_id_++;
    if (id == kNoTimer) id = next_timer_id_++;
    // Ids are never reused, so a WM_TIMER still queued for a stopped timer
    // cannot reach a newer one.
    if (SetTimer(hwnd_, id, std::max<UINT>(interval_ms, USER_TIMER_MINIMUM), nullptr) == 0) {
      return kNoTimer;
    }
    timers_[id] = std::make_shared<Task>(std::move(on_tick));
    return id;
  }

  void StopTimer(TimerId id) override {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    if (hwnd_) KillTimer(hwnd_, id);
    timers_.erase(it);
  }

  bool IsMainThread() const override { return GetCurrentThreadId() == main_thread_; }

  int Run() override {
    assert(IsMainThread());
    // Tasks left behind by an earlier pass have no wake message of their own.
    shared_->EnsureWake();
    MSG msg;
    for (;;) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) {
        shared_->quitting = true;
        shared_->quit_pending = false;
        return static_cast<int>(msg.wParam);
      }
      if (got == -1) return -1;
      Dispatch(msg);
    }
  }

  void Quit(int exit_code) override {
    shared_->quitting = true;
    if (shared_->IsClosed()) return;
    shared_->quit_pending = true;
    if (IsMainThread()) {
      PostQuitMessage(exit_code);
    } else {
      // A thread message would be lost inside a modal loop; a window message
      // is not.
      shared_->PostQuit(exit_code);
    }
  }

  bool IsQuitting() const override { return shared_->quitting; }

  void Shutdown() override {
    if (!hwnd_) return;
    shared_->DetachWindow();
    shared_->Close();
    for (const auto& [id, on_tick] : timers_) KillTimer(hwnd_, id);
    std::unordered_map<TimerId, std::shared_ptr<Task>> timers;
    timers.swap(timers_);
    timers.clear();
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
    hwnd_ = nullptr;
    // A quit this loop asked for ends with it; left in the thread's queue it
    // would end the next loop on this thread.
    if (shared_->quit_pending.exchange(false)) {
      MSG msg;
      PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }
  }

 protected:
  void WaitForWork(std::chrono::milliseconds max_wait) override {
    if (shared_->Size() > 0) return;
    const auto ms = std::clamp<long long>(max_wait.count(), 0, INFINITE - 1);
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(ms), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<WinMainLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
      switch (msg) {
        case kWakeMessage:
          self->OnWake();
          return 0;
        case kQuitMessage:
          PostQuitMessage(static_cast<int>(wp));
          return 0;
        case WM_TIMER:
          self->OnTimer(static_cast<TimerId>(wp));
          return 0;
        default:
          break;
      }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  // Reached from Run or from a modal loop (a message box, a menu).
  void OnWake() {
    shared_->ClearWake();
    // One task at a time with the lock released; tasks posted meanwhile
    // bring their own wake message. A quit ends the run after the current task.
    for (std::size_t n = shared_->Size(); n > 0 && !shared_->quit_pending; --n) {
      if (!shared_->RunOne()) break;
    }
  }

  void OnTimer(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;  // stopped, its last tick still queued
    // A copy: the callback may stop its own timer.
    std::shared_ptr<Task> on_tick = it->second;
    internal::TaskQueue::RunGuarded(*on_tick);
  }

  static void Dispatch(MSG& msg) {
    // Modeless dialogs and top-level windows that ask for it
    // (WS_EX_CONTROLPARENT) get dialog keyboard handling: Tab between
    // controls, Enter and Esc.
    if (msg.hwnd) {
      constexpr ATOM kDialogClass = 32770;
      HWND root = GetAncestor(msg.hwnd, GA_ROOT);
      if (root &&
          ((GetWindowLongW(root, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) ||
           GetClassLongW(root, GCW_ATOM) == kDialogClass) &&
          IsDialogMessageW(root, &msg)) {
        return;
      }
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  const DWORD main_thread_;
  HWND hwnd_ = nullptr;
  std::shared_ptr<Shared> shared_;

  // Main thread only.
  std::unordered_map<TimerId, std::shared_ptr<Task>> timers_;
  TimerId next_timer_id_ = 1;
};

}  // namespace

std::unique_ptr<MainLoop> MainLoop::Create() { return std::make_unique<WinMainLoop>(); }

}  // namespace zucid
