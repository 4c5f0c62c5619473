// The COM pieces both carriers' ActiveX wrappers stand on: owning pointers and
// values, error texts, the main thread's apartment, late-bound calls, an event
// sink on a connection point, and the ATL container window that hosts a control.
// Failures throw CarrierError.
#pragma once

#include <windows.h>

#include <ocidl.h>
#include <oleauto.h>

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zucid::com {

// Holds one reference to a COM object; moves, never copies.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p, bool add_ref) : p_(p) {
    if (p_ && add_ref) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~ComPtr() { Reset(); }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T** Put() {
    Reset();
    return &p_;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

struct Variant {
  Variant() { VariantInit(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&v); }
  VARIANT v;
};

// "0x80040154 Class not registered": the code, then the system's text if any.
std::string HresultText(HRESULT hr);

// Throws CarrierError("`what` : <HresultText>") as a COM error.
[[noreturn]] void ThrowCom(const std::string& what, HRESULT hr);

std::string BstrText(BSTR b);

// A value as text, by value or by reference; nothing when it is empty, null
// or not convertible to text.
std::optional<std::string> ToText(const VARIANT& in);

// Makes `v` a BSTR holding `value`.
void SetText(Variant* v, const std::string& value);

// One COM apartment reference for the main thread; an apartment that is
// already there in another mode is used as it is.
class ComApartment {
 public:
  ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment();

 private:
  bool owned_ = false;
};

// Creates `clsid` in-process (an apartment must be held); `clsid_text` names
// it in the error.
ComPtr<IDispatch> CreateDispatch(const CLSID& clsid, const std::string& clsid_text);

// Invokes `id` with `flags`; `reversed` holds the arguments last first, as
// IDispatch takes them. A control's own exception text wins over the code.
std::unique_ptr<Variant> InvokeReversed(IDispatch* object, DISPID id, WORD flags,
                                        std::vector<VARIANT> reversed, const std::string& what);

// The same with `args` (pointers to Variant) in declared order; they stay
// owned by the caller.
template <typename Args>
std::unique_ptr<Variant> InvokeDispatch(IDispatch* object, DISPID id, WORD flags, const Args& args,
                                        const std::string& what) {
  std::vector<VARIANT> reversed;
  for (auto it = std::rbegin(args); it != std::rend(args); ++it) reversed.push_back((*it)->v);
  return InvokeReversed(object, id, flags, std::move(reversed), what);
}

// Where a control's events go.
class EventTarget {
 public:
  virtual void Raise(DISPID id, const DISPPARAMS& params) = 0;

 protected:
  ~EventTarget() = default;
};

// A sink advised on `control`'s connection point for `events`, passing each
// event to `target` until Close. `name` starts the error texts.
class EventConnection {
 public:
  EventConnection(IDispatch* control, const IID& events, EventTarget* target,
                  const std::string& name);
  EventConnection(const EventConnection&) = delete;
  EventConnection& operator=(const EventConnection&) = delete;
  ~EventConnection() { Close(); }

  // Unadvises; an event already under way finishes without reaching the target.
  void Close();

 private:
  class Sink;

  ComPtr<IConnectionPoint> point_;
  Sink* sink_ = nullptr;
  DWORD cookie_ = 0;
};

// Owns a control's host window, a child of the main window. The main window
// takes its children with it when it goes, often before the control's owner
// does: the host window tells us when it ends, so that it is never destroyed
// twice (by then Windows may have given its handle to another window).
// Main thread only.
class HostWindow {
 public:
  HostWindow() = default;
  explicit HostWindow(HWND window);
  HostWindow(HostWindow&& other) noexcept = default;
  HostWindow& operator=(HostWindow&& other) noexcept;
  ~HostWindow() { Reset(); }

  // The window, or null once it is gone, whoever destroyed it.
  HWND Get() const { return state_ ? state_->window : nullptr; }
  // Destroys the window if it still exists.
  void Reset();

 private:
  struct State {
    HWND window = nullptr;
    bool watched = false;
  };
  static LRESULT CALLBACK Watch(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                UINT_PTR id, DWORD_PTR state);

  std::unique_ptr<State> state_;  // on the heap: the window's subclass points at it
};

// Where the host window sits on its parent.
struct HostPlacement {
  bool visible;
  int left, top, width, height;
};

// Hosts `control` in the system's ATL container window, a child of `parent`:
// it gives the control its client site and activates it in place, as a form
// designer's host would. The control goes with the window. `name` starts the
// error texts.
HostWindow HostOnWindow(IUnknown* control, HWND parent, const HostPlacement& placement,
                        const std::string& name);

}  // namespace zucid::com
