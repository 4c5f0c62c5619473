// The KT caller-ID control as the daemon uses it: its operations and its three
// events. On Windows it is KT's ActiveX control, hosted on the main window; the
// simulated control (always on the host, ZUCID_CARRIER=sim on Windows) answers
// from a script and rings the line on request.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "daemon/core/text_util.h"

namespace zucid {

class MainLoop;

// The control failed a call, or could not be created. `com_error` tells a COM
// failure (e.g. a class that is not registered) from any other.
class CarrierError : public std::runtime_error {
 public:
  CarrierError(const std::string& what, bool com_error)
      : std::runtime_error(what), com_error_(com_error) {}
  bool com_error() const { return com_error_; }

 private:
  bool com_error_;
};

// One property of a call-history item as the control gives it: null, or its
// text form (numbers in decimal).
using KtValue = std::optional<std::string>;

// One element of GetCallList's array; properties are read by name.
struct KtCallItem {
  KtValue Date, Caller, Callee, Kind, Status, DBID, FwdCall, FwdPhone;
  KtValue HasRecord, HasAiRecord, HasAiMemo;
  KtValue WhowhoPubNm, WhowhoBusiNm, WhowhoSpamDesc, WhowhoBlockPh;
};

// The item's properties by name, for whoever reads them from elsewhere.
struct KtCallItemField {
  const char* name;
  KtValue KtCallItem::*value;
};
inline constexpr KtCallItemField kKtCallItemFields[] = {
    {"Date", &KtCallItem::Date},
    {"Caller", &KtCallItem::Caller},
    {"Callee", &KtCallItem::Callee},
    {"Kind", &KtCallItem::Kind},
    {"Status", &KtCallItem::Status},
    {"DBID", &KtCallItem::DBID},
    {"FwdCall", &KtCallItem::FwdCall},
    {"FwdPhone", &KtCallItem::FwdPhone},
    {"HasRecord", &KtCallItem::HasRecord},
    {"HasAiRecord", &KtCallItem::HasAiRecord},
    {"HasAiMemo", &KtCallItem::HasAiMemo},
    {"WhowhoPubNm", &KtCallItem::WhowhoPubNm},
    {"WhowhoBusiNm", &KtCallItem::WhowhoBusiNm},
    {"WhowhoSpamDesc", &KtCallItem::WhowhoSpamDesc},
    {"WhowhoBlockPh", &KtCallItem::WhowhoBlockPh},
};

// One element of GetCallList's array: null, an item, or one that could not be
// read (not an object, or a property whose read failed) with the reason. One
// such element spoils no other. Reads like std::optional<KtCallItem>: true
// only for an item.
class KtCallElement {
 public:
  KtCallElement() = default;  // null
  KtCallElement(std::nullopt_t) {}
  KtCallElement(KtCallItem item) : item_(std::move(item)) {}
  static KtCallElement Unreadable(std::string reason) {
    KtCallElement e;
    e.reason_ = std::move(reason);
    return e;
  }

  explicit operator bool() const { return item_.has_value(); }
  const KtCallItem& operator*() const { return *item_; }
  const KtCallItem* operator->() const { return &*item_; }
  bool unreadable() const { return reason_.has_value(); }
  // Why the element could not be read; empty for one that could.
  const std::string& reason() const {
    static const std::string kNone;
    return reason_ ? *reason_ : kNone;
  }

 private:
  std::optional<KtCallItem> item_;
  std::optional<std::string> reason_;
};

// GetCallList's result: no history (an empty value, or anything else that is
// no array), or an array's elements in array order, whatever its lower bound.
struct KtCallList {
  bool is_array = false;
  std::vector<KtCallElement> items;
};

class KtControl {
 public:
  virtual ~KtControl() = default;

  // Each operation throws CarrierError when the control fails the call.
  virtual int Login(int server, const std::string& auth_key, const std::string& id,
                    const std::string& password) = 0;
  virtual int LoginKickOut() = 0;
  virtual void Logout() = 0;
  virtual int SetApiMode(int mode, int on) = 0;
  virtual std::string GetEnv(const std::string& group, const std::string& name) = 0;
  virtual std::string GetApiVer() = 0;
  virtual KtCallList GetCallList(int kind, int start, int count) = 0;
  virtual void HelpEx(int server) = 0;
  virtual void FindPasswdEx(int server) = 0;
  virtual void SetMyInfo() = 0;
  virtual int LineJoin(const std::string& auth_key) = 0;

  // Events, raised on the main thread.
  std::function<void(int result)> OnEventConnect;
  std::function<void(const std::string& caller, const std::string& callee,
                     const std::string& result, const std::string& cl_seqno,
                     const std::string& event_data)>
      OnEventCID;
  std::function<void(int result)> OnEventLogin;

  // A line for the activity log: an error met while raising an event, which
  // nothing may carry back into the control ("[except] <event> : <message>").
  std::function<void(const std::string& line)> OnLogLine;
};




namespace internal {
// Runs `raise`, which calls an event's handler for the control. An error it
// throws goes no further: it becomes the line "[except] `event` : <trimmed
// message>" through `log_line` (taken by value, as the handler may destroy
// the control that holds it), or nothing when that is unset.
inline void RaiseEvent(const char* event, std::function<void(const std::string&)> log_line,
                       const std::function<void()>& raise) noexcept {
  auto report = [&](const std::string& message) {
    if (log_line) log_line(std::string("[except] ") + event + " : " + Trim(message));
  };
  try {
    try {
      raise();
    } catch (const std::exception& e) {
      report(e.what());
    } catch (...) {
      report("unknown exception");
    }
  } catch (...) {
    // The log line failed as well; there is nowhere left to tell.
  }
}

#ifdef _WIN32
// The ActiveX wrapper around a control object already created (an IDispatch*,
// which it references); lets tests drive it with a stand-in object.
std::unique_ptr<KtControl> WrapKtDispatch(void* dispatch);
#endif
}  // namespace internal

}  // namespace zucid
