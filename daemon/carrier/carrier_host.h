// What the carrier needs from the rest of the daemon: the window (through
// CarrierHost and the login panel's controls), the queue of calls, and the
// registration of the control files with Windows (ControlFiles).
#pragma once

#include <string>

#include "daemon/core/call_queue.h"
#include "daemon/core/control.h"

namespace zucid {

// The controls of the main window that the carrier writes. Every write is on
// the main thread and followed by CarrierHost::Refresh.
struct LoginPanel {
  Control& btn_Login;
  Control& lbl_GetEnv;
  Control& lbl_EventConnect;
  Control& ck_AutoLogin;
  Control& lbl_AutoLogin;
  Control& ck_pw90day;
  Control& lbl__pw90day;
  Control& ed_SvSendTokenKey;
  Control& ed_ID;
  Control& ed_PW;
  Control& ProgressBar_CID;
  Control& btn_GetCallList;
  std::string& status_panel;  // the status bar's second panel: the control's version
};

// Every call is made on the main thread.
class CarrierHost {
 public:
  virtual ~CarrierHost() = default;
  virtual void AddMemo(const std::string& msg) = 0;
  // The login panel changed: draw it again.
  virtual void Refresh() = 0;
  // A topmost warning box; returns when it is closed.
  virtual void ShowBox(const std::string& text, const std::string& caption) = 0;
  // A Yes/No question; `dim` darkens the window while it is open.
  virtual bool Ask(const std::string& text, const std::string& caption, bool dim) = 0;
  virtual void OpenUrl(const std::string& url) = 0;
  // The window that hosts the carrier controls (an HWND on Windows), or null.
  virtual void* NativeWindow() = 0;
  // An incoming call, as a record for the web server.
  virtual void AddCallToQueue(const TCIDData& call) = 0;
  // The carrier answered a login with success: the send worker must run.
  virtual void LoggedIn() = 0;
};

// The control files' registration with Windows and their versions.
class ControlFiles {
 public:
  virtual ~ControlFiles() = default;
  // `date_key`: the Config.ini key that remembers the registered file's date.
  virtual void RegisterControl(const std::string& file, const std::string& date_key) = 0;
  virtual void UnregisterControl(const std::string& file, const std::string& date_key) = 0;
  // Dotted file version of `path`; empty when it has none.
  virtual std::string GetFileVersionFull(const std::string& path) = 0;
};

}  // namespace zucid
