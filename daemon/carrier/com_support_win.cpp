/*
 * Implements the COM helpers that both carriers' wrappers use: BSTR and VARIANT text, error texts
 * turned into CarrierError, the apartment reference, in-process creation, late-bound Invoke, an
 * event sink on a connection point, and the ATL container window that hosts a control. A wrapper
 * holds an apartment, creates its object with CreateDispatch, hosts it with HostOnWindow, advises
 * an EventConnection, and then calls it through InvokeReversed. Failures to initialise, create,
 * host, advise or invoke are thrown as CarrierError marked as COM errors. HostWindow and its
 * window subclass share one heap State, so either side learns when the window is gone.
 */
#include "daemon/carrier/com_support_win.h"

#include <commctrl.h>

#include <cstdio>
#include <utility>

#include "daemon/carrier/kt_control.h"
#include "daemon/core/text_util.h"
#include "platform/late_bound_win.h"
#include "platform/system_library_win.h"
#include "platform/wide_text.h"

namespace zucid::com {

std::string HresultText(HRESULT hr) { return late_bound::HresultText(hr); }

void ThrowCom(const std::string& what, HRESULT hr) {
  // The true flag makes CarrierError::com_error report a COM failure.
  throw CarrierError(what + " : " + HresultText(hr), true);
}

// The length comes from SysStringLen rather than from a terminator; a null BSTR gives empty text.
std::string BstrText(BSTR b) { return b ? Narrow(std::wstring_view(b, SysStringLen(b))) : ""; }

std::optional<std::string> ToText(const VARIANT& in) {
  Variant direct;
  // VariantCopyInd follows a by-reference value into a copy that `direct` owns, so `in` is left as
  // it was despite the const_cast; VT_BYREF|VT_I4 pointing at 42 becomes VT_I4 42.
  if (FAILED(VariantCopyInd(&direct.v, const_cast<VARIANT*>(&in)))) return std::nullopt;
  if (direct.v.vt == VT_EMPTY || direct.v.vt == VT_NULL) return std::nullopt;
  Variant text;
  // A number becomes its decimal text, so 42 gives "42"; a value that has no text form gives
  // nothing.
  if (FAILED(VariantChangeType(&text.v, &direct.v, 0, VT_BSTR))) return std::nullopt;
  return BstrText(text.v.bstrVal);
}

void SetText(Variant* v, const std::string& value) {
  std::wstring wide = Widen(value);
  v->v.vt = VT_BSTR;
  // The Variant's destructor frees this BSTR through VariantClear; passing the length means the
  // text need not end at a null.
  v->v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

ComApartment::ComApartment() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // owned_ is set only when this call added a reference (S_OK, or S_FALSE for an apartment already
  // there), since only then may the destructor balance it. RPC_E_CHANGED_MODE means the thread is
  // already in another mode; that apartment is used without a reference of our own.
  owned_ = SUCCEEDED(hr);
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) ThrowCom("CoInitializeEx", hr);
}

ComApartment::~ComApartment() {
  if (owned_) CoUninitialize();
}

ComPtr<IDispatch> CreateDispatch(const CLSID& clsid, const std::string& clsid_text) {
  ComPtr<IDispatch> object;
  // Only a DLL server loaded into this process is accepted, and IDispatch is asked for at once.
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(object.Put()));
  if (FAILED(hr)) ThrowCom("CoCreateInstance " + clsid_text, hr);
  return object;
}

std::unique_ptr<Variant> InvokeReversed(IDispatch* object, DISPID id, WORD flags,
                                        std::vector<VARIANT> reversed, const std::string& what) {
  // There are no named arguments, and an empty list is passed as a null pointer with a count of 0.
  DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                       static_cast<UINT>(reversed.size()), 0};
  auto result = std::make_unique<Variant>();
  EXCEPINFO error = {};
  UINT bad_arg = 0;
  HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result->v, &error,
                              &bad_arg);
  // DISP_E_EXCEPTION means the control raised an error and filled `error`. A deferred fill-in must
  // run before its fields are read, and the three strings are freed here because Invoke hands them
  // over. A description such as "Invalid ID" is thrown, trimmed, as "<what> : Invalid ID"; without
  // one, scode (or else hr) goes through HresultText.
  if (hr == DISP_E_EXCEPTION) {
    if (error.pfnDeferredFillIn) error.pfnDeferredFillIn(&error);
    std::string description = Trim(BstrText(error.bstrDescription));
    HRESULT code = error.scode ? error.scode : hr;
    SysFreeString(error.bstrSource);
    SysFreeString(error.bstrDescription);
    SysFreeString(error.bstrHelpFile);
    if (!description.empty()) throw CarrierError(what + " : " + description, true);
    ThrowCom(what, code);
  }
  if (FAILED(hr)) ThrowCom(what, hr);
  return result;
}

// Answers to the control's event interface and to IDispatch; every event is
// handed to the target by its dispatch ID.
class EventConnection::Sink final : public IDispatch {
 public:
  Sink(const IID& events, EventTarget* target) : events_(events), target_(target) {}
  void Detach() { target_ = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // The events IID is answered as well, so the connection point accepts the sink as that
    // interface; its calls come through IDispatch::Invoke.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, events_)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    // The sink deletes itself at zero. It starts at one, which is the reference held through
    // EventConnection::sink_.
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                   EXCEPINFO*, UINT*) override {
    if (!params) return E_POINTER;
    // Keeps us alive should a handler destroy the control.
    AddRef();
    // After Detach the event is dropped. S_OK is returned in either case, so the control sees each
    // event as handled.
    if (target_) target_->Raise(id, *params);
    Release();
    return S_OK;
  }

 private:
  LONG refs_ = 1;
  const IID events_;
  EventTarget* target_;
};

EventConnection::EventConnection(IDispatch* control, const IID& events, EventTarget* target,
                                 const std::string& name) {
  ComPtr<IConnectionPointContainer> container;
  HRESULT hr = control->QueryInterface(IID_IConnectionPointContainer,
                                       reinterpret_cast<void**>(container.Put()));
  if (FAILED(hr)) ThrowCom(name + " IConnectionPointContainer", hr);
  // The connection point is found by the events IID that the caller gives.
  hr = container->FindConnectionPoint(events, point_.Put());
  if (FAILED(hr)) ThrowCom(name + " FindConnectionPoint", hr);
  // The sink is made only after both lookups succeed, so an earlier throw leaves nothing to
  // release.
  sink_ = new Sink(events, target);
  hr = point_->Advise(sink_, &cookie_);
  if (FAILED(hr)) {
    // Close drops the point and the sink's first reference before the error leaves, because no
    // destructor runs for a constructor that throws.
    Close();
    ThrowCom(name + " Advise", hr);
  }
}

void EventConnection::Close() {
  // Detaching first means an event that arrives during or after Unadvise reaches nothing. The
  // sink's own first reference is released last, and a second Close finds everything null.
  if (sink_) sink_->Detach();
  if (point_ && cookie_) point_->Unadvise(cookie_);
  cookie_ = 0;
  point_.Reset();
  if (sink_) sink_->Release();
  sink_ = nullptr;
}

// The State is allocated before subclassing, so the address the subclass holds stays the same when
// the HostWindow is moved. watched stays false with no window or when SetWindowSubclass fails.
HostWindow::HostWindow(HWND window) : state_(std::make_unique<State>()) {
  state_->window = window;
  state_->watched =
      window && SetWindowSubclass(window, Watch, 0, reinterpret_cast<DWORD_PTR>(state_.get()));
}

HostWindow& HostWindow::operator=(HostWindow&& other) noexcept {
  if (this != &other) {
    Reset();
    // The source is left with no state, so its later Reset returns at once.
    state_ = std::move(other.state_);
  }
  return *this;
}

void HostWindow::Reset() {
  if (!state_) return;
  HWND window = state_->window;
  // Unwatched (the system refused), the handle's validity is the best there is.
  if (window && (state_->watched || IsWindow(window))) {
    DestroyWindow(window);  // its last message clears state_->window
    // The subclass is left to remove only when the window still exists after DestroyWindow;
    // otherwise Watch has already removed it at WM_NCDESTROY.
    if (state_->watched && state_->window) RemoveWindowSubclass(window, Watch, 0);
  }
  // The State is freed only once the window is gone or unwatched, so Watch never reads a freed
  // State.
  state_.reset();
}

LRESULT CALLBACK HostWindow::Watch(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT_PTR id, DWORD_PTR state) {
  // WM_NCDESTROY is a window's last message, so this catches destruction by the parent as well as
  // by Reset; removing the subclass here keeps the callback from outliving the State.
  if (message == WM_NCDESTROY) {
    reinterpret_cast<State*>(state)->window = nullptr;
    RemoveWindowSubclass(window, Watch, id);
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

HostWindow HostOnWindow(IUnknown* control, HWND parent, const HostPlacement& placement,
                        const std::string& name) {
  using AtlAxWinInitFn = BOOL(WINAPI*)();
  using AtlAxAttachControlFn = HRESULT(WINAPI*)(IUnknown*, HWND, IUnknown**);
  // Kept loaded for the process: windows of its class may outlive any one
  // control. From the system folder only: a file of that name beside the
  // daemon would otherwise run inside it.
  static HMODULE atl = LoadSystemLibrary(L"atl.dll");
  // The static is set on the first call only: a failed load leaves it null, and every later call
  // throws here too.
  if (!atl)
    throw CarrierError("atl.dll : " + HresultText(HRESULT_FROM_WIN32(GetLastError())), true);
  auto init = reinterpret_cast<AtlAxWinInitFn>(
      reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxWinInit")));
  auto attach = reinterpret_cast<AtlAxAttachControlFn>(
      reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxAttachControl")));
  // Once for the process: some implementations refuse to register the
  // window class a second time, which would fail every later control.
  static bool initialised = false;
  // initialised stays false after a failed AtlAxWinInit, so the next call tries again.
  if (init && !initialised) initialised = init();
  if (!attach || !initialised) throw CarrierError("atl.dll : no ActiveX container", true);
  // The container takes only an embeddable object, and not every one checks.
  ComPtr<IOleObject> embeddable;
  HRESULT hr =
      control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(embeddable.Put()));
  if (FAILED(hr)) ThrowCom(name + " IOleObject", hr);
  const DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (placement.visible ? WS_VISIBLE : 0);
  HWND window = CreateWindowExW(0, L"AtlAxWin", nullptr, style, placement.left, placement.top,
                                placement.width, placement.height, parent, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (!window) ThrowCom(name + " host window", HRESULT_FROM_WIN32(GetLastError()));
  // The window is owned before attaching, so a throw from attach destroys it through HostWindow's
  // destructor.
  HostWindow host(window);
  ComPtr<IUnknown> container;
  // The returned container reference is released on return; the window itself keeps the control.
  hr = attach(control, window, container.Put());
  if (FAILED(hr)) ThrowCom(name + " AtlAxAttachControl", hr);
  return host;
}

}  // namespace zucid::com
