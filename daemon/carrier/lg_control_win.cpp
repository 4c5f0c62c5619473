// LG U+'s ActiveX control: created by class ID, hosted out of sight on the
// main window through the system's ATL container window, called late-bound by
// fixed dispatch IDs (its type library is not consulted), its events taken by
// a small sink on its connection point.
#include <windows.h>

#include <ocidl.h>
#include <oleauto.h>

#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "daemon/carrier/lg_control.h"
#include "platform/wide_text.h"

namespace zucid {
namespace {

// {86019F2F-2899-4C4C-A6FE-24CFF7CD6D4C} coclass LGUBaseOpenApi
constexpr CLSID kLgClsid = {
    0x86019F2F, 0x2899, 0x4C4C, {0xA6, 0xFE, 0x24, 0xCF, 0xF7, 0xCD, 0x6D, 0x4C}};
// {97B495AF-FF42-46BF-9C8A-16D97650701D} its event interface
constexpr IID kLgEventsIid = {
    0x97B495AF, 0xFF42, 0x46BF, {0x9C, 0x8A, 0x16, 0xD9, 0x76, 0x50, 0x70, 0x1D}};
constexpr char kLgClsidText[] = "{86019F2F-2899-4C4C-A6FE-24CFF7CD6D4C}";

// _DLGUBaseOpenApi
constexpr DISPID kSetAutoReconnect = 40;
constexpr DISPID kSetSeedEncryption = 17;
constexpr DISPID kLoginServer = 16;
constexpr DISPID kDisconnectServer = 4;
// its events
constexpr DISPID kOnSendRingEvent = 101;
constexpr DISPID kOnSendNetworkErrorEvent = 104;
constexpr DISPID kOnSendLoginResultEvent = 105;

// Out of sight, as the form holds it.
constexpr int kHostLeft = -9999, kHostTop = -9999, kHostWidth = 0, kHostHeight = 0;

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* p, bool add_ref) : p_(p) {
    if (p_ && add_ref) p_->AddRef();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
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

std::string Trim(std::string s) {
  const char* space = " \t\r\n";
  s.erase(0, s.find_first_not_of(space));
  s.erase(s.find_last_not_of(space) + 1);
  return s;
}

std::string HresultText(HRESULT hr) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
  std::string text = hex;
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n && buffer) {
    std::string system = Trim(Narrow(std::wstring_view(buffer, n)));
    if (!system.empty()) text += " " + system;
  }
  if (buffer) LocalFree(buffer);
  return text;
}

[[noreturn]] void ThrowCom(const std::string& what, HRESULT hr) {
  throw CarrierError(what + " : " + HresultText(hr), true);
}

std::string BstrText(BSTR b) { return b ? Narrow(std::wstring_view(b, SysStringLen(b))) : ""; }

// A text argument as the event passes it, by value or by reference; empty
// when it is neither text nor convertible to it.
std::string ToText(const VARIANT& in) {
  Variant direct;
  if (FAILED(VariantCopyInd(&direct.v, const_cast<VARIANT*>(&in)))) return "";
  if (direct.v.vt == VT_EMPTY || direct.v.vt == VT_NULL) return "";
  Variant text;
  if (FAILED(VariantChangeType(&text.v, &direct.v, 0, VT_BSTR))) return "";
  return BstrText(text.v.bstrVal);
}

// One COM apartment reference for the main thread; an apartment that is
// already there in another mode is used as it is.
class ComApartment {
 public:
  ComApartment() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    owned_ = SUCCEEDED(hr);
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) ThrowCom("CoInitializeEx", hr);
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (owned_) CoUninitialize();
  }

 private:
  bool owned_ = false;
};

class LgActiveXControl;

// The event sink: maps the control's dispatch IDs to the event members.
class EventSink final : public IDispatch {
 public:
  explicit EventSink(LgActiveXControl* owner) : owner_(owner) {}
  void Detach() { owner_ = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, kLgEventsIid)) {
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
                                   EXCEPINFO*, UINT*) override;

 private:
  LONG refs_ = 1;
  LgActiveXControl* owner_;
};

class LgActiveXControl final : public LgControl {
 public:
  LgActiveXControl(IDispatch* control, HWND host) : control_(control, true), host_(host) {
    ComPtr<IConnectionPointContainer> container;
    HRESULT hr = control_->QueryInterface(IID_IConnectionPointContainer,
                                          reinterpret_cast<void**>(container.Put()));
    if (FAILED(hr)) ThrowCom("LGUBaseOpenApi IConnectionPointContainer", hr);
    hr = container->FindConnectionPoint(kLgEventsIid, point_.Put());
    if (FAILED(hr)) ThrowCom("LGUBaseOpenApi FindConnectionPoint", hr);
    sink_ = new EventSink(this);
    hr = point_->Advise(sink_, &cookie_);
    if (FAILED(hr)) {
      Unhook();
      ThrowCom("LGUBaseOpenApi Advise", hr);
    }
  }

  ~LgActiveXControl() override {
    Unhook();
    control_.Reset();
    if (host_) DestroyWindow(host_);  // the container lets the control go with it
  }

  void SetAutoReconnect(int seconds) override {
    Variant v;
    v.v.vt = VT_I2;
    v.v.iVal = static_cast<SHORT>(seconds);
    Call(kSetAutoReconnect, "SetAutoReconnect", {&v});
  }
  void SetSeedEncryption() override { Call(kSetSeedEncryption, "SetSeedEncryption", {}); }
  bool LoginServer(const std::string& id, const std::string& password,
                   const std::string& server) override {
    Variant a, b, c;
    SetText(&a, id);
    SetText(&b, password);
    SetText(&c, server);
    auto result = Call(kLoginServer, "LoginServer", {&a, &b, &c});
    // The daemon ignores this result: an odd one is no reason to fail the login.
    Variant flag;
    if (FAILED(VariantChangeType(&flag.v, &result->v, 0, VT_BOOL))) return false;
    return flag.v.boolVal != VARIANT_FALSE;
  }
  void DisconnectServer() override { Call(kDisconnectServer, "DisconnectServer", {}); }

  void Raise(DISPID id, const DISPPARAMS& params);

 private:
  static void SetText(Variant* v, const std::string& value) {
    std::wstring wide = Widen(value);
    v->v.vt = VT_BSTR;
    v->v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  }

  // Invokes method `id`; arguments in declared order.
  std::unique_ptr<Variant> Call(DISPID id, const char* name, std::initializer_list<Variant*> args) {
    const std::string what = std::string("LGUBaseOpenApi ") + name;
    if (!control_) throw CarrierError(what + ": the control is gone", false);
    std::vector<VARIANT> reversed;
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) reversed.push_back((*it)->v);
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                         static_cast<UINT>(reversed.size()), 0};
    auto result = std::make_unique<Variant>();
    EXCEPINFO error = {};
    UINT bad_arg = 0;
    HRESULT hr = control_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                  &result->v, &error, &bad_arg);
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

  void Unhook() {
    if (sink_) sink_->Detach();
    if (point_ && cookie_) point_->Unadvise(cookie_);
    cookie_ = 0;
    point_.Reset();
    if (sink_) sink_->Release();
    sink_ = nullptr;
  }

  ComApartment apartment_;  // first in, last out
  ComPtr<IDispatch> control_;
  ComPtr<IConnectionPoint> point_;
  EventSink* sink_ = nullptr;
  DWORD cookie_ = 0;
  HWND host_;
};

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                          UINT*) {
  if (!params) return E_POINTER;
  // Keeps us alive should a handler destroy the control.
  AddRef();
  if (owner_) owner_->Raise(id, *params);
  Release();
  return S_OK;
}

void LgActiveXControl::Raise(DISPID id, const DISPPARAMS& params) {
  // Arguments arrive last first and the sending control comes first, so the
  // event's text is the last argument: rgvarg[0].
  auto text = [&params]() -> std::string {
    return params.cArgs >= 1 ? ToText(params.rgvarg[0]) : std::string();
  };
  try {
    switch (id) {
      case kOnSendRingEvent:
        if (params.cArgs >= 1 && OnSendRingEvent) OnSendRingEvent(text());
        return;
      case kOnSendNetworkErrorEvent:
        if (OnSendNetworkErrorEvent) OnSendNetworkErrorEvent();
        return;
      case kOnSendLoginResultEvent:
        if (params.cArgs >= 1 && OnSendLoginResultEvent) OnSendLoginResultEvent(text());
        return;
      default:
        return;
    }
  } catch (const std::exception& e) {
    // Nothing may cross back into the control.
    std::fprintf(stderr, "[except] LGUBaseOpenApi event %ld : %s\n", static_cast<long>(id),
                 e.what());
  } catch (...) {
    std::fprintf(stderr, "[except] LGUBaseOpenApi event %ld\n", static_cast<long>(id));
  }
}

// The system's ATL container window: it gives the control its client site and
// activates it in place, as a form designer's host would. Visible, but sized
// 0x0 far off the window's client area.
HWND HostOnWindow(IUnknown* control, HWND parent) {
  using AtlAxWinInitFn = BOOL(WINAPI*)();
  using AtlAxAttachControlFn = HRESULT(WINAPI*)(IUnknown*, HWND, IUnknown**);
  // Kept loaded for the process: windows of its class may outlive any one control.
  static HMODULE atl = LoadLibraryW(L"atl.dll");
  if (!atl)
    throw CarrierError("atl.dll : " + HresultText(HRESULT_FROM_WIN32(GetLastError())), true);
  auto init = reinterpret_cast<AtlAxWinInitFn>(
      reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxWinInit")));
  auto attach = reinterpret_cast<AtlAxAttachControlFn>(
      reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxAttachControl")));
  if (!init || !attach || !init()) throw CarrierError("atl.dll : no ActiveX container", true);
  HWND host = CreateWindowExW(0, L"AtlAxWin", nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                              kHostLeft, kHostTop, kHostWidth, kHostHeight, parent, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!host) ThrowCom("LGUBaseOpenApi host window", HRESULT_FROM_WIN32(GetLastError()));
  ComPtr<IUnknown> container;
  HRESULT hr = attach(control, host, container.Put());
  if (FAILED(hr)) {
    DestroyWindow(host);
    ThrowCom("LGUBaseOpenApi AtlAxAttachControl", hr);
  }
  return host;
}

std::unique_ptr<LgControl> Wrap(IDispatch* control, HWND parent) {
  HWND host = parent ? HostOnWindow(control, parent) : nullptr;
  try {
    return std::make_unique<LgActiveXControl>(control, host);
  } catch (...) {
    if (host) DestroyWindow(host);
    throw;
  }
}

}  // namespace

namespace internal {

std::unique_ptr<LgControl> CreateActiveXLgControl(MainLoop&, void* parent_window) {
  ComApartment apartment;  // held while creating; the control holds its own
  ComPtr<IDispatch> control;
  HRESULT hr = CoCreateInstance(kLgClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(control.Put()));
  if (FAILED(hr)) ThrowCom(std::string("CoCreateInstance ") + kLgClsidText, hr);
  return Wrap(control.Get(), static_cast<HWND>(parent_window));
}

std::unique_ptr<LgControl> WrapLgDispatch(void* dispatch, void* parent_window) {
  return Wrap(static_cast<IDispatch*>(dispatch), static_cast<HWND>(parent_window));
}

}  // namespace internal
}  // namespace zucid
