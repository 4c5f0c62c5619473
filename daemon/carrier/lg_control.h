// The LG U+ caller-ID control as the daemon uses it: four operations and three
// events. On Windows it is LG U+'s ActiveX control, called late-bound by
// dispatch ID and hosted out of sight on the main window; the simulated control
// (always on the host, ZUCID_CARRIER=sim on Windows) answers from a script.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "daemon/carrier/kt_control.h"

namespace zucid {

class LgControl {
 public:
  virtual ~LgControl() = default;

  // Each operation throws CarrierError when the control fails the call.
  virtual void SetAutoReconnect(int seconds) = 0;  // dispatch ID 40
  virtual void SetSeedEncryption() = 0;            // 17
  virtual bool LoginServer(const std::string& id, const std::string& password,
                           const std::string& server) = 0;  // 16
  virtual void DisconnectServer() = 0;                      // 4

  // Events, raised on the main thread. The texts are "|"-separated key:value fields.
  std::function<void(const std::string& ring_event)> OnSendRingEvent;           // 101
  std::function<void()> OnSendNetworkErrorEvent;                                // 104
  std::function<void(const std::string& login_result)> OnSendLoginResultEvent;  // 105

  // A line for the activity log: an error met while raising an event, which
  // nothing may carry back into the control ("[except] <event> : <message>").
  std::function<void(const std::string& line)> OnLogLine;
};


#ifdef _WIN32
namespace internal {
// The ActiveX wrapper around a control object already created (an IDispatch*,
// which it references), hosted on `parent_window` when that is given; lets
// tests drive it with a stand-in object.
std::unique_ptr<LgControl> WrapLgDispatch(void* dispatch, void* parent_window = nullptr);
}  // namespace internal
#endif

}  // namespace zucid
