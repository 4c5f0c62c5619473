// One late-bound object class that answers by name as the scheduler's and the
// firewall's objects do, as far as the daemon uses them, and records every
// call: "Kind.Name" for a property read, "Kind.Name(args)" for a call,
// "Kind.Name=value" for a property write.
#include <windows.h>

#include <oleauto.h>

#include <map>
#include <string>
#include <vector>

namespace {

// These three class IDs must equal the ones the test registers; DllGetClassObject maps each to one
// object kind.
const CLSID kServiceClsid = {0x6b7e1c2a, 0x4f1d, 0x4c8e, {0x9a, 0x51, 0x2d, 0x3c, 0x4b, 0x5a, 0x6e, 0x01}};
const CLSID kPolicyClsid = {0x6b7e1c2a, 0x4f1d, 0x4c8e, {0x9a, 0x51, 0x2d, 0x3c, 0x4b, 0x5a, 0x6e, 0x02}};
const CLSID kRuleClsid = {0x6b7e1c2a, 0x4f1d, 0x4c8e, {0x9a, 0x51, 0x2d, 0x3c, 0x4b, 0x5a, 0x6e, 0x03}};
// Answered only by our own objects: finds one behind an IDispatch.
const IID kSelfIid = {0x6b7e1c2a, 0x4f1d, 0x4c8e, {0x9a, 0x51, 0x2d, 0x3c, 0x4b, 0x5a, 0x6e, 0xff}};

// Every call in order, appended by Invoke and by CreateInstance; StandInReset clears it.
std::vector<std::string> g_calls;
std::vector<std::string> g_tasks;                  // the root folder's task names
std::map<std::string, std::string> g_rules;        // rule name -> local ports
std::map<std::string, HRESULT> g_fail;             // "Kind.Name" -> the answer
std::vector<std::wstring> g_names;                 // DISPID - 1 -> name
// The buffer behind the pointers StandInCalls and StandInState return; each call overwrites it, so
// callers copy the text before the next call.
std::string g_text;

// Converts in two passes, first the size, then the fill; n <= 0, as for an empty BSTR, gives "".
std::string Utf8(const wchar_t* w, int n) {
  if (n <= 0) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
  std::string s(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, n, s.data(), size, nullptr, nullptr);
  return s;
}

std::string Utf8(const std::wstring& w) { return Utf8(w.data(), static_cast<int>(w.size())); }

// The reverse conversion; the returned BSTR belongs to whoever receives the VARIANT.
BSTR Bstr(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return SysAllocStringLen(w.data(), n);
}

class Object;

std::string Describe(const VARIANT& v);

HRESULT Answer(VARIANT* result, IDispatch* object);

// A single class serves every kind: kind_ selects the names Answer handles, key_ names the task or
// rule the object stands for, and props keeps the values written to it. The reference count starts
// at 1, for the creator.
class Object final : public IDispatch {
 public:
  Object(std::string kind, std::string key = {}) : kind_(std::move(kind)), key_(std::move(key)) {}
  const std::string& kind() const { return kind_; }
  std::map<std::string, std::string> props;

  // kSelfIid is accepted, so Rules.Add and Describe can get the Object behind an IDispatch.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        IsEqualIID(riid, kSelfIid)) {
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
  // Names match case-insensitively in the shared g_names, and an unknown name is appended; the
  // DISPID is index + 1, so the first name ever asked for gets 1, and the same name gets the same
  // id on every kind.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    for (UINT i = 0; i < count; ++i) {
      std::size_t k = 0;
      while (k < g_names.size() && _wcsicmp(g_names[k].c_str(), names[i]) != 0) ++k;
      if (k == g_names.size()) g_names.push_back(names[i]);
      ids[i] = static_cast<DISPID>(k + 1);
    }
    return S_OK;
  }
  // The record line is built and stored before failures are checked, so a failed call is still
  // recorded. DISPPARAMS holds the last argument first, so args is reversed. A get with no
  // arguments is recorded bare, as in "Tasks.Count".
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p,
                                   VARIANT* result, EXCEPINFO*, UINT*) override {
    // Only ids handed out by GetIDsOfNames are valid.
    if (id < 1 || static_cast<std::size_t>(id) > g_names.size()) return DISP_E_MEMBERNOTFOUND;
    const std::string name = Utf8(g_names[id - 1]);
    std::vector<VARIANT> args(p->rgvarg, p->rgvarg + p->cArgs);  // last first
    std::vector<VARIANT> declared(args.rbegin(), args.rend());
    std::string line = kind_ + "." + name;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      // A property write must carry exactly one value.
      if (declared.size() != 1) return DISP_E_BADPARAMCOUNT;
      line += "=" + Describe(declared[0]);
    } else if (!declared.empty() || !(flags & DISPATCH_PROPERTYGET)) {
      line += "(";
      for (std::size_t i = 0; i < declared.size(); ++i) {
        line += (i ? ", " : "") + Describe(declared[i]);
      }
      line += ")";
    }
    g_calls.push_back(line);
    // A failure is keyed by "Kind.Name", so it applies to every object of that kind until the next
    // reset.
    auto fail = g_fail.find(kind_ + "." + name);
    if (fail != g_fail.end()) return fail->second;
    if (result) VariantInit(result);
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      props[name] = Describe(declared[0]);
      // A string is stored without quotes, so "58289" written to LocalPorts is kept as 58289, the
      // form that Rules.Add copies.
      if (declared[0].vt == VT_BSTR) props[name] = Utf8(declared[0].bstrVal, SysStringLen(declared[0].bstrVal));
      return S_OK;
    }
    return Answer(name, declared, result);
  }

 private:
  // Gives "" for anything that is not a BSTR.
  std::string Text(const VARIANT& v) {
    return v.vt == VT_BSTR ? Utf8(v.bstrVal, SysStringLen(v.bstrVal)) : std::string();
  }
  // The new object starts with one reference, which Answer hands on to the result.
  HRESULT Child(VARIANT* result, const std::string& kind, const std::string& key = {}) {
    return ::Answer(result, new Object(kind, key));
  }
  // Answers the methods and property reads of each kind; any name not listed gives
  // DISP_E_MEMBERNOTFOUND. Property writes never reach here.
  HRESULT Answer(const std::string& name, const std::vector<VARIANT>& a, VARIANT* result) {
    if (kind_ == "Service") {
      if (name == "Connect") return S_OK;
      if (name == "GetFolder") return Child(result, "Folder");
      if (name == "NewTask") return Child(result, "Definition");
    } else if (kind_ == "Definition") {
      if (name == "RegistrationInfo" || name == "Principal" || name == "Triggers" ||
          name == "Actions" || name == "Settings") {
        return Child(result, name);
      }
    } else if (kind_ == "Triggers" && name == "Create") {
      return Child(result, "Trigger");
    } else if (kind_ == "Actions" && name == "Create") {
      return Child(result, "Action");
    } else if (kind_ == "Folder") {
      // Adds the name only when it is absent, so registering the same name twice leaves one entry.
      if (name == "RegisterTaskDefinition") {
        const std::string task = Text(a.at(0));
        bool there = false;
        for (const auto& t : g_tasks) there = there || t == task;
        if (!there) g_tasks.push_back(task);
        return Child(result, "RegisteredTask", task);
      }
      if (name == "GetTasks") return Child(result, "Tasks");
      // Removes the first match; a name not present gives the file-not-found code.
      if (name == "DeleteTask") {
        const std::string task = Text(a.at(0));
        for (auto it = g_tasks.begin(); it != g_tasks.end(); ++it) {
          if (*it == task) {
            g_tasks.erase(it);
            return S_OK;
          }
        }
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      }
    } else if (kind_ == "Tasks") {
      if (name == "Count") {
        result->vt = VT_I4;
        result->lVal = static_cast<LONG>(g_tasks.size());
        return S_OK;
      }
      // Indexes from 1 and takes VT_I4 only: with two tasks, Item(2) gives the second and Item(3)
      // gives E_INVALIDARG.
      if (name == "Item") {
        LONG i = a.at(0).lVal;
        if (a.at(0).vt != VT_I4 || i < 1 || i > static_cast<LONG>(g_tasks.size())) return E_INVALIDARG;
        return Child(result, "Task", g_tasks[i - 1]);
      }
    } else if ((kind_ == "Task" || kind_ == "RegisteredTask") && name == "Name") {
      result->vt = VT_BSTR;
      result->bstrVal = Bstr(key_);
      return S_OK;
    } else if (kind_ == "Policy" && name == "Rules") {
      return Child(result, "Rules");
    } else if (kind_ == "Rules") {
      // An unknown name gives the file-not-found code, the answer when no rule exists yet.
      if (name == "Item") {
        auto it = g_rules.find(Text(a.at(0)));
        if (it == g_rules.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        return Child(result, "Rule", it->first);
      }
      // Removing an absent name changes nothing and still answers S_OK.
      if (name == "Remove") {
        g_rules.erase(Text(a.at(0)));
        return S_OK;
      }
      // Copies Name and LocalPorts from the props written to the added object; QueryInterface's
      // reference is given back by the Release below.
      if (name == "Add") {
        Object* rule = nullptr;
        if (a.at(0).vt != VT_DISPATCH || !a[0].pdispVal ||
            FAILED(a[0].pdispVal->QueryInterface(kSelfIid, reinterpret_cast<void**>(&rule)))) {
          return E_INVALIDARG;
        }
        g_rules[rule->props["Name"]] = rule->props["LocalPorts"];
        rule->Release();
        return S_OK;
      }
    } else if (kind_ == "Rule" && name == "LocalPorts") {
      result->vt = VT_BSTR;
      result->bstrVal = Bstr(g_rules[key_]);
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  // Starts at 1 for the creator; the Release that reaches 0 deletes the object.
  LONG refs_ = 1;
  std::string kind_, key_;
};

// Hands the object to the result together with its creation reference; when there is no result,
// that reference is released and the object freed.
HRESULT Answer(VARIANT* result, IDispatch* object) {
  if (!result) {
    object->Release();
    return S_OK;
  }
  result->vt = VT_DISPATCH;
  result->pdispVal = object;  // takes the creation's reference
  return S_OK;
}

// Unwraps one level of by-reference VARIANT; for example, VT_I4 6 gives "6", a BSTR is quoted, one
// of these objects gives its kind as "[Definition]", and any other type gives "vt" plus its
// number.
std::string Describe(const VARIANT& in) {
  const VARIANT& v = (in.vt == (VT_BYREF | VT_VARIANT)) ? *in.pvarVal : in;
  switch (v.vt) {
    case VT_EMPTY: return "empty";
    // DISP_E_PARAMNOTFOUND is how an omitted optional argument arrives.
    case VT_ERROR: return v.scode == DISP_E_PARAMNOTFOUND ? "missing" : "error";
    case VT_I4: return std::to_string(v.lVal);
    case VT_BOOL: return v.boolVal ? "true" : "false";
    case VT_BSTR: return "\"" + Utf8(v.bstrVal, SysStringLen(v.bstrVal)) + "\"";
    case VT_DISPATCH: {
      Object* o = nullptr;
      if (v.pdispVal && SUCCEEDED(v.pdispVal->QueryInterface(kSelfIid, reinterpret_cast<void**>(&o)))) {
        std::string kind = "[" + o->kind() + "]";
        o->Release();
        return kind;
      }
      return "[object]";
    }
    default: return "vt" + std::to_string(v.vt);
  }
}

// Makes objects of a single kind; CreateInstance records "new Kind" before checking failures, so a
// refused creation is still recorded.
class Factory final : public IClassFactory {
 public:
  explicit Factory(std::string kind) : kind_(std::move(kind)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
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
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    // Aggregation is refused.
    if (outer) return CLASS_E_NOAGGREGATION;
    g_calls.push_back("new " + kind_);
    auto fail = g_fail.find("new " + kind_);
    if (fail != g_fail.end()) return fail->second;
    Object* o = new Object(kind_);
    // QueryInterface adds the caller's reference and Release drops the creation's, so the caller
    // holds the only one; when QueryInterface fails, the object is freed.
    HRESULT hr = o->QueryInterface(riid, out);
    o->Release();
    return hr;
  }
  // Has no effect, since DllCanUnloadNow always answers S_FALSE.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  LONG refs_ = 1;
  std::string kind_;
};

}  // namespace

// Maps a class ID to a kind; the rule class makes "NewRule" objects, which gives the "new NewRule"
// record. Any other ID gives CLASS_E_CLASSNOTAVAILABLE.
extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  const char* kind = IsEqualCLSID(clsid, kServiceClsid)  ? "Service"
                     : IsEqualCLSID(clsid, kPolicyClsid) ? "Policy"
                     : IsEqualCLSID(clsid, kRuleClsid)   ? "NewRule"
                                                         : nullptr;
  if (!kind) return CLASS_E_CLASSNOTAVAILABLE;
  Factory* f = new Factory(kind);
  HRESULT hr = f->QueryInterface(riid, out);
  f->Release();
  return hr;
}

// Kept loaded: the record lives here.
extern "C" HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }

// g_names is kept, so DISPIDs handed out earlier stay valid across resets.
extern "C" void StandInReset() {
  g_calls.clear();
  g_tasks.clear();
  g_rules.clear();
  g_fail.clear();
}
// Appends the name even when it is already present.
extern "C" void StandInAddTask(const char* name) { g_tasks.push_back(name); }
// Replaces the ports of a rule with the same name.
extern "C" void StandInAddRule(const char* name, const char* ports) { g_rules[name] = ports; }
// "Kind.Name" (or "new Kind") answers `hr` from now on.
extern "C" void StandInFail(const char* call, long hr) { g_fail[call] = static_cast<HRESULT>(hr); }
// The calls so far, one a line.
extern "C" const char* StandInCalls() {
  // Each call is one line ending in "\n"; with no calls it gives "".
  g_text.clear();
  for (const auto& c : g_calls) g_text += c + "\n";
  return g_text.c_str();
}
// "tasks: a, b; rules: name=ports, ..."
extern "C" const char* StandInState() {
  // Tasks appear in insertion order, and rules appear sorted by name, as std::map keeps them; with
  // neither, the text is "tasks:; rules:".
  g_text = "tasks:";
  for (const auto& t : g_tasks) g_text += " " + t;
  g_text += "; rules:";
  for (const auto& r : g_rules) g_text += " " + r.first + "=" + r.second;
  return g_text.c_str();
}

// No work on attach or detach.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
