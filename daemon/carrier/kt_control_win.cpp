// KT's ActiveX control: created by class ID, hosted on the main window through
// the system's ATL container window, called by name through IDispatch, its
// events taken by a small sink on its connection point.
#include <windows.h>

#include <ocidl.h>
#include <oleauto.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <utility>
#include <vector>

#include "daemon/carrier/kt_control.h"
#include "platform/wide_text.h"

namespace zucid {
namespace {

// {16AB1B2A-A22E-4FAC-92CB-84102DF5CE3D} coclass KTPCBizX
constexpr CLSID kKtClsid = {
    0x16AB1B2A, 0xA22E, 0x4FAC, {0x92, 0xCB, 0x84, 0x10, 0x2D, 0xF5, 0xCE, 0x3D}};
// {32B062FE-4E69-4738-BC0A-7BB4FE277C92} its event interface
constexpr IID kKtEventsIid = {
    0x32B062FE, 0x4E69, 0x4738, {0xBC, 0x0A, 0x7B, 0xB4, 0xFE, 0x27, 0x7C, 0x92}};
constexpr wchar_t kKtClsidText[] = L"{16AB1B2A-A22E-4FAC-92CB-84102DF5CE3D}";

constexpr DISPID kOnEventConnect = 1;
constexpr DISPID kOnEventCid = 2;
constexpr DISPID kOnEventLogin = 5;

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

// Reads a value as the event handlers and callers want it; by-reference
// values are followed.
bool ToInt(const VARIANT& in, int* out) {
  Variant v;
  if (FAILED(VariantChangeType(&v.v, const_cast<VARIANT*>(&in), 0, VT_I4))) return false;
  *out = v.v.lVal;
  return true;
}

KtValue ToText(const VARIANT& in) {
  Variant direct;
  if (FAILED(VariantCopyInd(&direct.v, const_cast<VARIANT*>(&in)))) return std::nullopt;
  if (direct.v.vt == VT_EMPTY || direct.v.vt == VT_NULL) return std::nullopt;
  Variant text;
  if (FAILED(VariantChangeType(&text.v, &direct.v, 0, VT_BSTR))) return std::nullopt;
  return BstrText(text.v.bstrVal);
}

class KtActiveXControl;

// The event sink: maps the control's dispatch IDs to the event members.
class EventSink final : public IDispatch {
 public:
  explicit EventSink(KtActiveXControl* owner) : owner_(owner) {}
  void Detach() { owner_ = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, kKtEventsIid)) {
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
  KtActiveXControl* owner_;
};

class KtActiveXControl final : public KtControl {
 public:
  KtActiveXControl(IDispatch* control, HWND host) : host_(host) {
    control_ = ComPtr<IDispatch>(control, true);
    ComPtr<IConnectionPointContainer> container;
    HRESULT hr = control_->QueryInterface(IID_IConnectionPointContainer,
                                          reinterpret_cast<void**>(container.Put()));
    if (FAILED(hr)) ThrowCom("KTPCBizX IConnectionPointContainer", hr);
    hr = container->FindConnectionPoint(kKtEventsIid, point_.Put());
    if (FAILED(hr)) ThrowCom("KTPCBizX FindConnectionPoint", hr);
    sink_ = new EventSink(this);
    hr = point_->Advise(sink_, &cookie_);
    if (FAILED(hr)) {
      Unhook();
      ThrowCom("KTPCBizX Advise", hr);
    }
  }

  ~KtActiveXControl() override {
    Unhook();
    control_.Reset();
    if (host_) DestroyWindow(host_);  // the container lets the control go with it
  }

  int Login(int server, const std::string& auth_key, const std::string& id,
            const std::string& password) override {
    return Int(Call(L"Login", {I4(server), Text(auth_key), Text(id), Text(password)}), "Login");
  }
  int LoginKickOut() override { return Int(Call(L"LoginKickOut", {}), "LoginKickOut"); }
  void Logout() override { Call(L"Logout", {}); }
  int SetApiMode(int mode, int on) override {
    return Int(Call(L"SetApiMode", {I4(mode), I2(on)}), "SetApiMode");
  }
  std::string GetEnv(const std::string& group, const std::string& name) override {
    return ToText(Call(L"GetEnv", {Text(group), Text(name)})->v).value_or("");
  }
  std::string GetApiVer() override { return ToText(Call(L"GetApiVer", {})->v).value_or(""); }
  KtCallList GetCallList(int kind, int start, int count) override {
    auto result = Call(L"GetCallList", {I2(kind), I4(start), I4(count)});
    return ReadCallList(result->v);
  }
  void HelpEx(int server) override { Call(L"HelpEx", {I4(server)}); }
  void FindPasswdEx(int server) override { Call(L"FindPasswdEx", {I4(server)}); }
  void SetMyInfo() override { Call(L"SetMyInfo", {}); }
  int LineJoin(const std::string& auth_key) override {
    return Int(Call(L"LineJoin", {Text(auth_key)}), "LineJoin");
  }

  void Raise(DISPID id, const DISPPARAMS& params);

 private:
  using Args = std::vector<std::shared_ptr<Variant>>;

  static std::shared_ptr<Variant> I4(int value) {
    auto v = std::make_shared<Variant>();
    v->v.vt = VT_I4;
    v->v.lVal = value;
    return v;
  }
  static std::shared_ptr<Variant> I2(int value) {
    auto v = std::make_shared<Variant>();
    v->v.vt = VT_I2;
    v->v.iVal = static_cast<SHORT>(value);
    return v;
  }
  static std::shared_ptr<Variant> Text(const std::string& value) {
    auto v = std::make_shared<Variant>();
    std::wstring wide = Widen(value);
    v->v.vt = VT_BSTR;
    v->v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return v;
  }

  static int Int(const std::unique_ptr<Variant>& result, const char* op) {
    int value = 0;
    if (result->v.vt == VT_EMPTY || !ToInt(result->v, &value)) {
      throw CarrierError(std::string("KTPCBizX ") + op + ": result is not a number", false);
    }
    return value;
  }

  static DISPID IdOf(IDispatch* object, const wchar_t* name, HRESULT* hr) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    *hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return id;
  }

  // Invokes `name` with `flags`; argument order as declared.
  static std::unique_ptr<Variant> Invoke(IDispatch* object, const wchar_t* name, WORD flags,
                                         Args args, const std::string& what) {
    HRESULT hr;
    DISPID id = IdOf(object, name, &hr);
    if (FAILED(hr)) ThrowCom(what, hr);
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back((*it)->v);
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                         static_cast<UINT>(reversed.size()), 0};
    auto result = std::make_unique<Variant>();
    EXCEPINFO error = {};
    UINT bad_arg = 0;
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result->v, &error,
                        &bad_arg);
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

  std::unique_ptr<Variant> Call(const wchar_t* name, Args args) {
    if (!control_) throw CarrierError("KTPCBizX: the control is gone", false);
    return Invoke(control_.Get(), name, DISPATCH_METHOD, std::move(args),
                  "KTPCBizX " + Narrow(name));
  }

  static KtValue Property(IDispatch* item, const wchar_t* name) {
    HRESULT hr;
    IdOf(item, name, &hr);
    if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND) return std::nullopt;
    auto v = Invoke(item, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {},
                    "KTPCBizX call item " + Narrow(name));
    return ToText(v->v);
  }

  static KtCallItem ReadItem(IDispatch* item) {
    KtCallItem out;
#define ZUCID_READ(field) out.field = Property(item, L## #field)
    ZUCID_READ(Date);
    ZUCID_READ(Caller);
    ZUCID_READ(Callee);
    ZUCID_READ(Kind);
    ZUCID_READ(Status);
    ZUCID_READ(DBID);
    ZUCID_READ(FwdCall);
    ZUCID_READ(FwdPhone);
    ZUCID_READ(HasRecord);
    ZUCID_READ(HasAiRecord);
    ZUCID_READ(HasAiMemo);
    ZUCID_READ(WhowhoPubNm);
    ZUCID_READ(WhowhoBusiNm);
    ZUCID_READ(WhowhoSpamDesc);
    ZUCID_READ(WhowhoBlockPh);
#undef ZUCID_READ
    return out;
  }

  // One array element: an object, or nothing.
  static std::optional<KtCallItem> ReadElement(const VARIANT& element) {
    Variant direct;
    HRESULT hr = VariantCopyInd(&direct.v, const_cast<VARIANT*>(&element));
    if (FAILED(hr)) ThrowCom("KTPCBizX GetCallList element", hr);
    if (direct.v.vt == VT_EMPTY || direct.v.vt == VT_NULL) return std::nullopt;
    if ((direct.v.vt == VT_DISPATCH || direct.v.vt == VT_UNKNOWN) && !direct.v.punkVal) {
      return std::nullopt;
    }
    ComPtr<IDispatch> item;
    if (direct.v.vt == VT_DISPATCH) {
      item = ComPtr<IDispatch>(direct.v.pdispVal, true);
    } else if (direct.v.vt == VT_UNKNOWN) {
      hr = direct.v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(item.Put()));
      if (FAILED(hr)) ThrowCom("KTPCBizX GetCallList element", hr);
    } else {
      throw CarrierError("KTPCBizX GetCallList: element of type " + std::to_string(direct.v.vt) +
                             " is not an object",
                         false);
    }
    return ReadItem(item.Get());
  }

  static KtCallList ReadCallList(const VARIANT& result) {
    Variant direct;
    HRESULT hr = VariantCopyInd(&direct.v, const_cast<VARIANT*>(&result));
    if (FAILED(hr)) ThrowCom("KTPCBizX GetCallList", hr);
    KtCallList list;
    if (direct.v.vt == VT_EMPTY || direct.v.vt == VT_NULL) return list;
    const VARTYPE element_type = direct.v.vt & ~VT_ARRAY;
    if (!(direct.v.vt & VT_ARRAY) || !direct.v.parray ||
        (element_type != VT_VARIANT && element_type != VT_DISPATCH && element_type != VT_UNKNOWN)) {
      throw CarrierError("KTPCBizX GetCallList: result of type " + std::to_string(direct.v.vt) +
                             " is neither empty nor an array",
                         false);
    }
    SAFEARRAY* array = direct.v.parray;
    if (SafeArrayGetDim(array) != 1) {
      throw CarrierError("KTPCBizX GetCallList: array is not one-dimensional", false);
    }
    LONG low = 0, high = -1;
    if (FAILED(hr = SafeArrayGetLBound(array, 1, &low)) ||
        FAILED(hr = SafeArrayGetUBound(array, 1, &high))) {
      ThrowCom("KTPCBizX GetCallList bounds", hr);
    }
    list.is_array = true;
    for (LONG i = low; i <= high; ++i) {
      Variant element;
      if (element_type == VT_VARIANT) {
        hr = SafeArrayGetElement(array, &i, &element.v);
      } else {
        // Object arrays hold bare pointers; GetElement hands out a reference.
        element.v.vt = element_type;
        hr = SafeArrayGetElement(array, &i, &element.v.punkVal);
      }
      if (FAILED(hr)) ThrowCom("KTPCBizX GetCallList element", hr);
      list.items.push_back(ReadElement(element.v));
    }
    return list;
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

void KtActiveXControl::Raise(DISPID id, const DISPPARAMS& params) {
  // Arguments arrive last first; the sending control comes before ours, so
  // ours are the last `count` in declared order.
  auto arg = [&params](UINT count, UINT index) -> const VARIANT* {
    if (params.cArgs < count) return nullptr;
    return &params.rgvarg[count - 1 - index];
  };
  try {
    switch (id) {
      case kOnEventConnect:
      case kOnEventLogin: {
        const VARIANT* v = arg(1, 0);
        int result = 0;
        if (!v || !ToInt(*v, &result)) return;
        auto& handler = id == kOnEventConnect ? OnEventConnect : OnEventLogin;
        if (handler) handler(result);
        return;
      }
      case kOnEventCid: {
        if (params.cArgs < 5) return;
        std::string text[5];
        for (UINT i = 0; i < 5; ++i) text[i] = ToText(*arg(5, i)).value_or("");
        if (OnEventCID) OnEventCID(text[0], text[1], text[2], text[3], text[4]);
        return;
      }
      default:
        return;
    }
  } catch (const std::exception& e) {
    // Nothing may cross back into the control.
    std::fprintf(stderr, "[except] KTPCBizX event %ld : %s\n", static_cast<long>(id), e.what());
  } catch (...) {
    std::fprintf(stderr, "[except] KTPCBizX event %ld\n", static_cast<long>(id));
  }
}

// The system's ATL container window: it gives the control its client site and
// activates it in place, as a form designer's host would.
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
  HWND host = CreateWindowExW(0, L"AtlAxWin", nullptr, WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 1, 1,
                              parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!host) {
    ThrowCom("KTPCBizX host window", HRESULT_FROM_WIN32(GetLastError()));
  }
  ComPtr<IUnknown> container;
  HRESULT hr = attach(control, host, container.Put());
  if (FAILED(hr)) {
    DestroyWindow(host);
    ThrowCom("KTPCBizX AtlAxAttachControl", hr);
  }
  return host;
}

}  // namespace

namespace internal {

std::unique_ptr<KtControl> CreateActiveXKtControl(MainLoop&, void* parent_window) {
  ComApartment apartment;  // held while creating; the control holds its own
  ComPtr<IDispatch> control;
  HRESULT hr = CoCreateInstance(kKtClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(control.Put()));
  if (FAILED(hr)) ThrowCom("CoCreateInstance " + Narrow(kKtClsidText), hr);
  HWND host = nullptr;
  if (parent_window) host = HostOnWindow(control.Get(), static_cast<HWND>(parent_window));
  try {
    return std::make_unique<KtActiveXControl>(control.Get(), host);
  } catch (...) {
    control.Reset();
    if (host) DestroyWindow(host);
    throw;
  }
}

std::unique_ptr<KtControl> WrapKtDispatch(void* dispatch) {
  return std::make_unique<KtActiveXControl>(static_cast<IDispatch*>(dispatch), nullptr);
}

}  // namespace internal

bool ProbeControlLibrary(const std::string& path) {
  std::wstring wide = Widen(path);
  // Its own folder first, as the daemon's folder holds the companion files.
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return false;
  FreeLibrary(module);
  return true;
}

}  // namespace zucid
