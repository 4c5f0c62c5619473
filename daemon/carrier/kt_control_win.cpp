// KT's ActiveX control: created by class ID, hosted on the main window through
// the system's ATL container window, called by name through IDispatch, its
// events taken by a small sink on its connection point.
#include <windows.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "daemon/carrier/com_support_win.h"
#include "daemon/carrier/control_factory.h"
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
constexpr char kKtClsidText[] = "{16AB1B2A-A22E-4FAC-92CB-84102DF5CE3D}";

constexpr DISPID kOnEventConnect = 1;
constexpr DISPID kOnEventCid = 2;
constexpr DISPID kOnEventLogin = 5;

// Hidden, one pixel at the parent's corner.
constexpr com::HostPlacement kHostPlacement = {false, 0, 0, 1, 1};

using com::ComApartment;
using com::ComPtr;
using com::ThrowCom;
using com::ToText;
using com::Variant;

// Reads a value as the event handlers and callers want it; by-reference
// values are followed.
bool ToInt(const VARIANT& in, int* out) {
  Variant v;
  if (FAILED(VariantChangeType(&v.v, const_cast<VARIANT*>(&in), 0, VT_I4))) return false;
  *out = v.v.lVal;
  return true;
}

class KtActiveXControl final : public KtControl, private com::EventTarget {
 public:
  // `host` may hold no window (a control that is not hosted).
  KtActiveXControl(IDispatch* control, com::HostWindow host)
      : host_(std::move(host)),
        control_(control, true),
        events_(control, kKtEventsIid, this, "KTPCBizX") {}

  int Login(int server, const std::string& auth_key, const std::string& id,
            const std::string& password) override {
    return Int(Call(L"Login", {I4(server), Text(auth_key), Text(id), Text(password)}), "Login");
  }
  int LoginKickOut() override { return IgnoredInt(Call(L"LoginKickOut", {})); }
  void Logout() override { Call(L"Logout", {}); }
  int SetApiMode(int mode, int on) override {
    return IgnoredInt(Call(L"SetApiMode", {I4(mode), I2(on)}));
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
    return IgnoredInt(Call(L"LineJoin", {Text(auth_key)}));
  }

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
    com::SetText(v.get(), value);
    return v;
  }

  static int Int(const std::unique_ptr<Variant>& result, const char* op) {
    int value = 0;
    if (result->v.vt == VT_EMPTY || !ToInt(result->v, &value)) {
      throw CarrierError(std::string("KTPCBizX ") + op + ": result is not a number", false);
    }
    return value;
  }
  // A result the daemon ignores: its number when it has one, else 0. An odd
  // type is no reason to fail a login.
  static int IgnoredInt(const std::unique_ptr<Variant>& result) {
    int value = 0;
    return result->v.vt != VT_EMPTY && ToInt(result->v, &value) ? value : 0;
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
    return com::InvokeDispatch(object, id, flags, args, what);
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
    for (const KtCallItemField& f : kKtCallItemFields) {
      out.*(f.value) = Property(item, std::wstring(f.name, f.name + std::strlen(f.name)).c_str());
    }
    return out;
  }

  // One array element: null or an item. Throws CarrierError for one that
  // cannot be read (not an object, or a property whose read failed).
  static KtCallElement ReadElement(const VARIANT& element) {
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
      throw NotAnObject(direct.v.vt);
    }
    return ReadItem(item.Get());
  }

  static CarrierError NotAnObject(VARTYPE type) {
    return CarrierError(
        "KTPCBizX GetCallList: element of type " + std::to_string(type) + " is not an object",
        false);
  }

  // Element `index` of a one-dimensional array of `element_type` (a variant
  // or an object pointer). `out` stays empty unless the read succeeds, so
  // that a failed read leaves nothing half-set to be released.
  static HRESULT GetElement(SAFEARRAY* array, VARTYPE element_type, LONG index, Variant* out) {
    if (element_type == VT_VARIANT) {
      VARIANT element;
      VariantInit(&element);
      HRESULT hr = SafeArrayGetElement(array, &index, &element);
      // Whatever a failed copy left in `element` is not taken, so never released.
      if (FAILED(hr)) return hr;
      out->v = element;
      return S_OK;
    }
    IUnknown* object = nullptr;  // GetElement hands out a reference
    HRESULT hr = SafeArrayGetElement(array, &index, &object);
    if (FAILED(hr)) return hr;
    out->v.vt = element_type;
    out->v.punkVal = object;
    return S_OK;
  }

  // The array is read where it lies (in the result, or where the result
  // points), not copied; each element is read on its own, so one that fails
  // spoils no other. Anything but an array, or an empty value, is no history.
  static KtCallList ReadCallList(const VARIANT& result) {
    const VARIANT* value = &result;
    if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
    KtCallList list;
    if (!(value->vt & VT_ARRAY)) return list;
    SAFEARRAY* array = (value->vt & VT_BYREF) ? (value->pparray ? *value->pparray : nullptr)
                                              : value->parray;
    if (!array) return list;
    if (SafeArrayGetDim(array) != 1) {
      throw CarrierError("KTPCBizX GetCallList: array is not one-dimensional", false);
    }
    HRESULT hr;
    LONG low = 0, high = -1;
    if (FAILED(hr = SafeArrayGetLBound(array, 1, &low)) ||
        FAILED(hr = SafeArrayGetUBound(array, 1, &high))) {
      ThrowCom("KTPCBizX GetCallList bounds", hr);
    }
    list.is_array = true;
    const VARTYPE element_type = value->vt & ~(VT_ARRAY | VT_BYREF);
    const bool objects =
        element_type == VT_VARIANT || element_type == VT_DISPATCH || element_type == VT_UNKNOWN;
    for (LONG i = low; i <= high; ++i) {
      try {
        if (!objects) throw NotAnObject(element_type);
        Variant element;
        hr = GetElement(array, element_type, i, &element);
        if (FAILED(hr)) ThrowCom("KTPCBizX GetCallList element", hr);
        list.items.push_back(ReadElement(element.v));
      } catch (const std::exception& e) {
        list.items.push_back(KtCallElement::Unreadable(e.what()));
      }
    }
    return list;
  }

  // Maps the control's event dispatch IDs to the event members.
  void Raise(DISPID id, const DISPPARAMS& params) override;

  // Gone in reverse: the sink, the control, then its host window (the
  // container lets the control go with it).
  ComApartment apartment_;  // first in, last out
  com::HostWindow host_;
  ComPtr<IDispatch> control_;
  com::EventConnection events_;
};

void KtActiveXControl::Raise(DISPID id, const DISPPARAMS& params) {
  // Arguments arrive last first; the sending control comes before ours, so
  // ours are the last `count` in declared order.
  auto arg = [&params](UINT count, UINT index) -> const VARIANT* {
    if (params.cArgs < count) return nullptr;
    return &params.rgvarg[count - 1 - index];
  };
  const char* event = id == kOnEventConnect ? "OnEventConnect"
                      : id == kOnEventCid   ? "OnEventCID"
                      : id == kOnEventLogin ? "OnEventLogin"
                                            : nullptr;
  if (!event) return;
  // Nothing may cross back into the control. Handlers are called through a
  // copy: one may destroy this wrapper.
  internal::RaiseEvent(event, OnLogLine, [&] {
    if (id == kOnEventCid) {
      if (params.cArgs < 5 || !OnEventCID) return;
      std::string text[5];
      for (UINT i = 0; i < 5; ++i) text[i] = ToText(*arg(5, i)).value_or("");
      auto handler = OnEventCID;
      handler(text[0], text[1], text[2], text[3], text[4]);
      return;
    }
    const VARIANT* v = arg(1, 0);
    int result = 0;
    if (!v || !ToInt(*v, &result)) return;
    auto handler = id == kOnEventConnect ? OnEventConnect : OnEventLogin;
    if (handler) handler(result);
  });
}

}  // namespace

namespace internal {

std::unique_ptr<KtControl> CreateActiveXKtControl(MainLoop&, void* parent_window) {
  ComApartment apartment;  // held while creating; the control holds its own
  ComPtr<IDispatch> control = com::CreateDispatch(kKtClsid, kKtClsidText);
  com::HostWindow host;
  if (parent_window) {
    host = com::HostOnWindow(control.Get(), static_cast<HWND>(parent_window), kHostPlacement,
                             "KTPCBizX");
  }
  return std::make_unique<KtActiveXControl>(control.Get(), std::move(host));
}

std::unique_ptr<KtControl> WrapKtDispatch(void* dispatch) {
  return std::make_unique<KtActiveXControl>(static_cast<IDispatch*>(dispatch), com::HostWindow());
}

}  // namespace internal

bool ProbeControlLibrary(const std::string& path) {
  // A full path, as the altered search is undefined for any other. Its
  // dependencies come from its own folder first, where the daemon's folder
  // holds the companion files, as when COM loads the control by its
  // registered path.
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(Widen(path)), ec);
  if (ec) return false;
  HMODULE module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return false;
  FreeLibrary(module);
  return true;
}

}  // namespace zucid
