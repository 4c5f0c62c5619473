/*
 * Wraps COM late binding: Value owns one VARIANT and converts it to text or an integer on demand,
 * and Object calls methods and properties by name through IDispatch. Every failing HRESULT, or an
 * error the object raises, becomes a LateBoundError naming the member and the system's text for
 * the code. Apartment joins the calling thread to a single-threaded apartment.
 */
#include "platform/late_bound_win.h"

#include <cstdio>
#include <vector>

#include "platform/wide_text.h"

namespace zucid::late_bound {

namespace {

// Drops the blanks around the text, such as the CR LF the system's messages end with.
std::string TrimmedNarrow(const wchar_t* text, std::size_t n) {
  std::string s = Narrow(std::wstring_view(text, n));
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A null BSTR reads as empty; SysStringLen keeps any embedded NUL characters.
std::string BstrText(BSTR b) { return b ? Narrow(std::wstring_view(b, SysStringLen(b))) : ""; }

[[noreturn]] void Throw(const std::string& what, HRESULT hr) {
  throw LateBoundError(what + " : " + HresultText(hr), hr);
}

}  // namespace

// The code always leads in eight hex digits, e.g. 5 gives 0x00000005, followed by the system's
// message when it has one.
std::string HresultText(HRESULT hr) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
  std::string text = hex;
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n && buffer) {
    std::string system = TrimmedNarrow(buffer, n);
    if (!system.empty()) text += " " + system;
  }
  if (buffer) LocalFree(buffer);
  return text;
}

Value::Value(const char* text) : Value(std::string(text)) {}

// Allocated with the widened text's exact length, so embedded NULs survive.
Value::Value(const std::string& text) {
  VariantInit(&v_);
  std::wstring wide = Widen(text);
  v_.vt = VT_BSTR;
  v_.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (!v_.bstrVal) throw LateBoundError("SysAllocStringLen", E_OUTOFMEMORY);
}

Value::Value(int number) {
  VariantInit(&v_);
  v_.vt = VT_I4;
  v_.lVal = number;
}

Value::Value(bool flag) {
  VariantInit(&v_);
  v_.vt = VT_BOOL;
  v_.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
}

Value::Value(IDispatch* object) {
  VariantInit(&v_);
  v_.vt = VT_DISPATCH;
  v_.pdispVal = object;
  if (object) object->AddRef();
}

Value::Value(const Value& other) {
  VariantInit(&v_);
  HRESULT hr = VariantCopy(&v_, const_cast<VARIANT*>(&other.v_));
  if (FAILED(hr)) Throw("VariantCopy", hr);
}

// Copies into a temporary first, so a failing VariantCopy throws before *this is touched.
Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// The source is reset to VT_EMPTY so that clearing it releases nothing this Value now holds.
Value::Value(Value&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    VariantClear(&v_);
    v_ = other.v_;
    VariantInit(&other.v_);
  }
  return *this;
}

// Converts through VariantChangeType into a temporary; e.g. VT_I4 42 yields "42", and a failed
// conversion throws.
std::string Value::Text() const {
  Value text;
  HRESULT hr = VariantChangeType(text.put(), const_cast<VARIANT*>(&v_), 0, VT_BSTR);
  if (FAILED(hr)) Throw("VariantChangeType", hr);
  return BstrText(text.v_.bstrVal);
}

// e.g. a BSTR "42" converts to 42; text that is not a number throws.
int Value::Integer() const {
  Value number;
  HRESULT hr = VariantChangeType(number.put(), const_cast<VARIANT*>(&v_), 0, VT_I4);
  if (FAILED(hr)) Throw("VariantChangeType", hr);
  return number.v_.lVal;
}

// Resolves the ProgID to a CLSID, then creates it in process or in a local server; either failure
// throws naming the ProgID.
Object Object::Create(const std::string& prog_id) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(Widen(prog_id).c_str(), &clsid);
  if (FAILED(hr)) Throw(prog_id, hr);
  IDispatch* p = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                        reinterpret_cast<void**>(&p));
  if (FAILED(hr)) Throw(prog_id, hr);
  return Object(p);
}

Value Object::Invoke(const std::string& name, WORD flags,
                     std::initializer_list<Value> args) const {
  if (!p_) throw LateBoundError(name + " : no object", E_POINTER);
  std::wstring wide = Widen(name);
  LPOLESTR names[] = {wide.data()};
  DISPID id = 0;
  HRESULT hr = p_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) Throw(name, hr);
  // IDispatch takes the arguments last first; they stay owned by `args`.
  std::vector<VARIANT> reversed;
  for (auto it = std::rbegin(args); it != std::rend(args); ++it) reversed.push_back(it->get());
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                       static_cast<UINT>(reversed.size()), 0};
  // A property put must mark its argument as the named DISPID_PROPERTYPUT, and it asks for no
  // result.
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put_id;
    params.cNamedArgs = 1;
  }
  Value result;
  EXCEPINFO error = {};
  UINT bad_arg = 0;
  hr = p_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                  flags == DISPATCH_PROPERTYPUT ? nullptr : result.put(), &error, &bad_arg);
  // The object raised an error: its description, trimmed of trailing blanks, and its own scode win
  // over DISP_E_EXCEPTION; the EXCEPINFO strings are freed here.
  if (hr == DISP_E_EXCEPTION) {
    if (error.pfnDeferredFillIn) error.pfnDeferredFillIn(&error);
    std::string description = BstrText(error.bstrDescription);
    HRESULT code = error.scode ? error.scode : hr;
    SysFreeString(error.bstrSource);
    SysFreeString(error.bstrDescription);
    SysFreeString(error.bstrHelpFile);
    std::size_t end = description.find_last_not_of(" \t\r\n");
    description.erase(end == std::string::npos ? 0 : end + 1);
    if (!description.empty()) throw LateBoundError(name + " : " + description, code);
    Throw(name, code);
  }
  if (FAILED(hr)) Throw(name, hr);
  return result;
}

Value Object::Call(const std::string& name, std::initializer_list<Value> args) const {
  return Invoke(name, DISPATCH_METHOD, args);
}

// Both flags, so a name works whether the object exposes it as a property or as a method.
Value Object::Get(const std::string& name, std::initializer_list<Value> args) const {
  return Invoke(name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
}

namespace {

// Fails unless the value converts to a non-null IDispatch; the extra AddRef gives the returned
// Object a reference of its own, apart from the one `object` holds.
Object AsObject(const std::string& name, const Value& v) {
  Value object;
  HRESULT hr = VariantChangeType(object.put(), const_cast<VARIANT*>(&v.get()), 0, VT_DISPATCH);
  if (FAILED(hr) || !object.get().pdispVal) {
    throw LateBoundError(name + " : not an object", FAILED(hr) ? hr : E_POINTER);
  }
  IDispatch* p = object.get().pdispVal;
  p->AddRef();
  return Object(p);
}

}  // namespace

Object Object::CallObject(const std::string& name, std::initializer_list<Value> args) const {
  return AsObject(name, Call(name, args));
}

Object Object::GetObject(const std::string& name, std::initializer_list<Value> args) const {
  return AsObject(name, Get(name, args));
}

void Object::Put(const std::string& name, const Value& value) const {
  Invoke(name, DISPATCH_PROPERTYPUT, {value});
}

// owned_ records whether this call initialised COM; RPC_E_CHANGED_MODE, a thread already in
// another apartment mode, is tolerated without owning it.
Apartment::Apartment() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  owned_ = SUCCEEDED(hr);
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) Throw("CoInitializeEx", hr);
}

}  // namespace zucid::late_bound
