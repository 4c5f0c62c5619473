// LG U+'s ActiveX control: created by class ID, hosted out of sight on the
// main window through the system's ATL container window, called late-bound by
// fixed dispatch IDs (its type library is not consulted), its events taken by
// a small sink on its connection point.
#include <windows.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "daemon/carrier/com_support_win.h"
#include "daemon/carrier/control_factory.h"
#include "daemon/carrier/lg_control.h"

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

// Visible, but sized 0x0 far off the parent's client area, as the form holds it.
constexpr com::HostPlacement kHostPlacement = {true, -9999, -9999, 0, 0};

using com::ComApartment;
using com::ComPtr;
using com::Variant;

class LgActiveXControl final : public LgControl, private com::EventTarget {
 public:
  // `host` may hold no window (a control that is not hosted).
  LgActiveXControl(IDispatch* control, com::HostWindow host)
      : host_(std::move(host)),
        control_(control, true),
        events_(control, kLgEventsIid, this, "LGUBaseOpenApi") {}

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
    com::SetText(&a, id);
    com::SetText(&b, password);
    com::SetText(&c, server);
    auto result = Call(kLoginServer, "LoginServer", {&a, &b, &c});
    // The daemon ignores this result: an odd one is no reason to fail the login.
    Variant flag;
    if (FAILED(VariantChangeType(&flag.v, &result->v, 0, VT_BOOL))) return false;
    return flag.v.boolVal != VARIANT_FALSE;
  }
  void DisconnectServer() override { Call(kDisconnectServer, "DisconnectServer", {}); }

 private:
  // Invokes method `id`; arguments in declared order.
  std::unique_ptr<Variant> Call(DISPID id, const char* name, std::initializer_list<Variant*> args) {
    const std::string what = std::string("LGUBaseOpenApi ") + name;
    if (!control_) throw CarrierError(what + ": the control is gone", false);
    return com::InvokeDispatch(control_.Get(), id, DISPATCH_METHOD, args, what);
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

void LgActiveXControl::Raise(DISPID id, const DISPPARAMS& params) {
  const char* event = id == kOnSendRingEvent           ? "OnSendRingEvent"
                      : id == kOnSendNetworkErrorEvent ? "OnSendNetworkErrorEvent"
                      : id == kOnSendLoginResultEvent  ? "OnSendLoginResultEvent"
                                                       : nullptr;
  if (!event) return;
  // Nothing may cross back into the control. Handlers are called through a
  // copy: one may destroy this wrapper.
  internal::RaiseEvent(event, OnLogLine, [&] {
    if (id == kOnSendNetworkErrorEvent) {
      auto handler = OnSendNetworkErrorEvent;
      if (handler) handler();
      return;
    }
    // Arguments arrive last first and the sending control comes first, so
    // the event's text is the last argument: rgvarg[0].
    if (params.cArgs < 1) return;
    auto handler = id == kOnSendRingEvent ? OnSendRingEvent : OnSendLoginResultEvent;
    if (handler) handler(com::ToText(params.rgvarg[0]).value_or(""));
  });
}

std::unique_ptr<LgControl> Wrap(IDispatch* control, HWND parent) {
  com::HostWindow host;
  if (parent) host = com::HostOnWindow(control, parent, kHostPlacement, "LGUBaseOpenApi");
  return std::make_unique<LgActiveXControl>(control, std::move(host));
}

}  // namespace

namespace internal {

std::unique_ptr<LgControl> CreateActiveXLgControl(MainLoop&, void* parent_window) {
  ComApartment apartment;  // held while creating; the control holds its own
  ComPtr<IDispatch> control = com::CreateDispatch(kLgClsid, kLgClsidText);
  return Wrap(control.Get(), static_cast<HWND>(parent_window));
}

std::unique_ptr<LgControl> WrapLgDispatch(void* dispatch, void* parent_window) {
  return Wrap(static_cast<IDispatch*>(dispatch), static_cast<HWND>(parent_window));
}

}  // namespace internal
}  // namespace zucid
