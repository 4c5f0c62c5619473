// Late-bound calls on scripting objects: create one by its programmatic
// identifier and call its methods and properties by name through IDispatch,
// as a script would. Failures throw LateBoundError with the object's own
// exception text, or the code and the system's text for it.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

namespace zucid::late_bound {

class LateBoundError : public std::runtime_error {
 public:
  LateBoundError(const std::string& what, HRESULT code) : std::runtime_error(what), code_(code) {}
  HRESULT code() const { return code_; }

 private:
  HRESULT code_;
};

// "0x80004001 Not implemented": the code, then the system's text if any.
std::string HresultText(HRESULT hr);

// One VARIANT, cleared when it goes. Built from the few kinds the callers
// pass: text, 32-bit integers, Booleans, an object, or nothing (VT_EMPTY,
// an argument left out).
class Value {
 public:
  Value() { VariantInit(&v_); }
  Value(const char* text);  // NOLINT: values read as in a script
  Value(const std::string& text);  // NOLINT
  Value(int number);  // NOLINT
  Value(bool flag);  // NOLINT
  explicit Value(IDispatch* object);
  Value(const Value& other);
  Value& operator=(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  ~Value() { VariantClear(&v_); }

  const VARIANT& get() const { return v_; }
  VARIANT* put() {
    VariantClear(&v_);
    return &v_;
  }
  // The value as text; throws when it cannot be one.
  std::string Text() const;
  int Integer() const;

 private:
  VARIANT v_;
};

// One reference to a scripting object.
class Object {
 public:
  Object() = default;
  // Takes over `p`'s reference.
  explicit Object(IDispatch* p) : p_(p) {}
  Object(const Object& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Object& operator=(Object other) {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Object() {
    if (p_) p_->Release();
  }

  // Creates the object registered under `prog_id` (an apartment must be held).
  static Object Create(const std::string& prog_id);

  IDispatch* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Method call and property get, with the arguments in declared order.
  Value Call(const std::string& name, std::initializer_list<Value> args = {}) const;
  Value Get(const std::string& name, std::initializer_list<Value> args = {}) const;
  // The same when the answer is an object.
  Object CallObject(const std::string& name, std::initializer_list<Value> args = {}) const;
  Object GetObject(const std::string& name, std::initializer_list<Value> args = {}) const;
  void Put(const std::string& name, const Value& value) const;

 private:
  Value Invoke(const std::string& name, WORD flags, std::initializer_list<Value> args) const;

  IDispatch* p_ = nullptr;
};

// The calling thread's COM apartment for one scope; one that is already
// there in another mode is used as it is.
class Apartment {
 public:
  Apartment();
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    if (owned_) CoUninitialize();
  }

 private:
  bool owned_ = false;
};

}  // namespace zucid::late_bound
