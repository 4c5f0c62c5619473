// The simulated carrier line: what the KT and the LG U+ controls would answer,
// scripted by tests and the demo, and the calls made to them.
//
// KT defaults (SimLine::Reset restores them):
// - Accounts: none. Then any non-empty ID with a non-empty password logs in;
//   an empty one is answered 401. Once accounts are set, an unknown ID gets
//   401 ("unregistered ID") and a wrong password 405 ("wrong password").
// - Login's immediate code: the next scripted code if any, else as above.
// - Login answer (OnEventLogin): only after an immediate 200: the next
//   scripted answer if any ("none": no answer at all), else 200; raised
//   answer_delay_ms (default 200) after the call.
// - Logout: OnEventLogin(300) 50 ms later, when the control holds a session
//   (an answer 200 delivered, no 300 or 400 since); otherwise nothing. LoginKickOut: returns 0 and
//   raises nothing unless a kick-out answer is scripted.
// - GetEnv("AUTH", "RIGHT"): the role, "1"; any other name gives "".
//   GetApiVer: "KTOpenAPI 1.0.0.1 [SIM]". GetCallList: an empty value.
//   SetApiMode, LineJoin: 0.
// - Events never arrive inside the call that causes them: they are posted to
//   the main loop of the control that receives them. An error a handler
//   throws ends as a line through OnLogLine, as with the carriers' controls.
//
// LG U+ defaults (the same Reset):
// - Accounts: none. Then any non-empty ID with a non-empty password logs in;
//   once accounts are set, only a matching ID and password do.
// - LoginServer returns true; its answer (OnSendLoginResultEvent) is the next
//   scripted answer text if any ("none": no answer at all), else
//   kSimLgLoginSuccess or kSimLgLoginFailure as above, answer_delay_ms
//   (default 200) after the call.
// - SetAutoReconnect, SetSeedEncryption, DisconnectServer: raise nothing.
// - Calls are recorded in the same list as KT's, under the operation's name
//   ("SetAutoReconnect", "SetSeedEncryption", "LoginServer",
//   "DisconnectServer"); FailNext takes the same names, and "LgCreate" for the
//   creation of an LG U+ control.
//
// Control channel: an HTTP server on 127.0.0.1, port ZUCID_SIM_PORT (default
// 58310; 0 = any free port), started with the first simulated control. A
// port already taken means no channel, nothing worse. Parameters go in the
// query; replies are {"result":"ok"}, or 400 {"error":"..."}.
//   POST /kt/ring?caller=&callee=&result=201&seq=&data=   OnEventCID on every control
//   POST /kt/connect?code=N                               OnEventConnect(N)
//   POST /kt/answer?code=N                                OnEventLogin(N)
//   POST /kt/script?login=CODES&answer=CODES&answer_delay_ms=N&role=R&apiver=T&kickout=CODE
//        CODES comma-separated and queued after those already scripted;
//        "none" in answer (or kickout) means no answer; every parameter optional
//   POST /kt/account?id=&pw=                              adds or replaces an account
//   POST /kt/calllist   body: a JSON array whose elements are null or objects
//        with Date, Caller, Callee, Kind, Status, DBID, FwdCall, FwdPhone,
//        HasRecord, HasAiRecord, HasAiMemo, WhowhoPubNm, WhowhoBusiNm,
//        WhowhoSpamDesc, WhowhoBlockPh (string, number or null); any other
//        element (a number, a string, ...) is one that cannot be read; the
//        body null (or empty) makes the list an empty value again
//   POST /kt/fail?op=NAME&message=TEXT   the next call of NAME throws ("Create":
//        the next creation of a control fails as a COM error)
//   POST /kt/reset                                        back to the defaults
//   GET  /kt/calls   {"calls":[{"op":"Login","args":["1","key","id","pw"]},...]}
//        (both carriers' calls, in the order made)
//   POST /lg/ring?text=T              OnSendRingEvent(T) on every LG U+ control,
//        T the whole event text, e.g. CALLERID:01012345678|EXTEN:201|UNIQUEID:1700000000.123
//   POST /lg/network-error            OnSendNetworkErrorEvent on every LG U+ control
//   POST /lg/answer?text=T            OnSendLoginResultEvent(T) on every LG U+ control
//   POST /lg/script?answer=T&answer=T2&answer_delay_ms=N
//        answer repeatable, queued in order after those already scripted;
//        "none" means no answer to that login; every parameter optional
//   POST /lg/account?id=&pw=          adds or replaces an LG U+ account
//   POST /lg/fail?op=NAME&message=TEXT   as /kt/fail
//   POST /lg/reset, GET /lg/calls     the same as /kt/reset and /kt/calls
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/carrier/kt_control.h"
#include "daemon/carrier/lg_control.h"

namespace zucid {

class LoopbackHttpServer;
class SimKtControl;
class SimLgControl;

// The simulated LG U+ line's default login answers.
inline constexpr char kSimLgLoginSuccess[] = "LOGINRESULT:1|STATUS:1|CALLERID:0212345678";
inline constexpr char kSimLgLoginFailure[] = "LOGINRESULT:0|STATUS:0";

// GetCallList's result from the JSON that POST /kt/calllist takes: an array
// of call items (an element neither null nor an object stands for one the
// control cannot read), or null or an empty body for no history. Nothing, with
// the reason in `error`, for any other body.
std::optional<KtCallList> SimCallListFromJson(const std::string& body, std::string* error);

// One operation as a simulated control received it; numbers in decimal.
struct SimCall {
  std::string op;
  std::vector<std::string> args;
  bool operator==(const SimCall&) const = default;
};

class SimLine {
 public:
  static SimLine& Instance();

  // Back to the defaults above; forgets the calls made. The controls stay.
  void Reset();

  void SetAccount(const std::string& id, const std::string& password);
  // Queued immediate codes of Login.
  void ScriptLogin(const std::vector<int>& codes);
  // Queued login answers; nullopt = no answer to that login.
  void ScriptAnswers(const std::vector<std::optional<int>>& answers);
  void SetAnswerDelay(std::chrono::milliseconds delay);
  // What LoginKickOut raises afterwards (nullopt: nothing), for every kick-out.
  void SetKickOutAnswer(std::optional<int> answer);
  void SetRole(const std::string& role);
  void SetApiVersion(const std::string& text);
  void SetCallList(const KtCallList& list);
  // The next call of `op` (an operation's name, or "Create") throws
  // CarrierError(message, com_error).
  void FailNext(const std::string& op, const std::string& message, bool com_error = true);

  // Events raised on every live simulated control, each on its main loop.
  void Ring(const std::string& caller, const std::string& callee, const std::string& result,
            const std::string& seq, const std::string& data);
  void Connect(int code);
  void Answer(int code);

  // The LG U+ side.
  void SetLgAccount(const std::string& id, const std::string& password);
  // Queued login answer texts; nullopt = no answer to that login.
  void ScriptLgAnswers(const std::vector<std::optional<std::string>>& answers);
  void SetLgAnswerDelay(std::chrono::milliseconds delay);
  // Events raised on every live simulated LG U+ control, each on its main loop.
  void LgRing(const std::string& text);
  void LgNetworkError();
  void LgAnswer(const std::string& text);

  std::vector<SimCall> Calls() const;
  std::size_t LiveControls() const;  // KT controls
  std::size_t LiveLgControls() const;

  // Starts the control channel if it is not running; returns its port, 0 when
  // it could not listen.
  std::uint16_t StartChannel();
  std::uint16_t ChannelPort() const;

  // Used by SimKtControl.
  void Attach(SimKtControl* control);
  void Detach(SimKtControl* control);
  void Record(const std::string& op, std::vector<std::string> args);
  void ThrowIfScripted(const std::string& op);
  struct LoginOutcome {
    int code = 0;
    std::optional<int> answer;
    std::chrono::milliseconds delay{0};
  };
  LoginOutcome DecideLogin(const std::string& id, const std::string& password);
  std::optional<int> KickOutAnswer() const;

  // Used by SimLgControl.
  void Attach(SimLgControl* control);
  void Detach(SimLgControl* control);
  struct LgLoginOutcome {
    std::optional<std::string> answer;
    std::chrono::milliseconds delay{0};
  };
  LgLoginOutcome DecideLgLogin(const std::string& id, const std::string& password);
  std::string Role() const;
  std::string ApiVersion() const;
  KtCallList CallList() const;

  ~SimLine();

 private:
  SimLine();
  struct Failure {
    std::string message;
    bool com_error;
  };
  void ResetLocked();

  mutable std::mutex mu_;
  std::map<std::string, std::string> accounts_;
  std::deque<int> login_codes_;
  std::deque<std::optional<int>> answers_;
  std::chrono::milliseconds answer_delay_{200};
  std::optional<int> kickout_answer_;
  std::string role_;
  std::string api_version_;
  KtCallList call_list_;
  std::map<std::string, std::deque<Failure>> failures_;
  std::vector<SimCall> calls_;
  std::vector<SimKtControl*> controls_;
  std::map<std::string, std::string> lg_accounts_;
  std::deque<std::optional<std::string>> lg_answers_;
  std::chrono::milliseconds lg_answer_delay_{200};
  std::vector<SimLgControl*> lg_controls_;

  mutable std::mutex channel_mu_;
  bool channel_tried_ = false;
  std::unique_ptr<LoopbackHttpServer> channel_;
};

// Work a simulated control raises later on its main loop; what is still
// pending when the control (and this with it) goes is dropped.
class SimEventQueue {
 public:
  explicit SimEventQueue(MainLoop& loop);
  ~SimEventQueue();
  SimEventQueue(const SimEventQueue&) = delete;
  SimEventQueue& operator=(const SimEventQueue&) = delete;

  // Runs `fn` on the main loop after `delay`; any thread. `fn` may destroy
  // the owner.
  void Later(std::chrono::milliseconds delay, std::function<void()> fn);

 private:
  MainLoop& loop_;
  // Alive while this queue is; tasks on the loop check it first (on the main
  // thread, where the queue is also destroyed).
  std::shared_ptr<SimEventQueue*> self_;
  std::vector<std::uint32_t> timers_;
};

// The simulated KT control. Create and destroy it on the main thread of `loop`.
class SimKtControl final : public KtControl {
 public:
  explicit SimKtControl(MainLoop& loop);
  ~SimKtControl() override;

  int Login(int server, const std::string& auth_key, const std::string& id,
            const std::string& password) override;
  int LoginKickOut() override;
  void Logout() override;
  int SetApiMode(int mode, int on) override;
  std::string GetEnv(const std::string& group, const std::string& name) override;
  std::string GetApiVer() override;
  KtCallList GetCallList(int kind, int start, int count) override;
  void HelpEx(int server) override;
  void FindPasswdEx(int server) override;
  void SetMyInfo() override;
  int LineJoin(const std::string& auth_key) override;

  // Raises the events later on the main loop; any thread. Called by SimLine
  // under its lock, so they only post.
  void PostCid(const std::string& caller, const std::string& callee, const std::string& result,
               const std::string& seq, const std::string& data);
  void PostConnect(int code);
  void PostLogin(int code, std::chrono::milliseconds delay = {});

 private:
  void Enter(const std::string& op, std::vector<std::string> args);
  // Runs `fn` on the main loop after `delay`, unless this control is gone.
  void Later(std::chrono::milliseconds delay, std::function<void(SimKtControl&)> fn);

  SimEventQueue events_;
  bool session_ = false;  // an answer 200 was delivered and no 300 or 400 since
};

// The simulated LG U+ control. Create and destroy it on the main thread of `loop`.
class SimLgControl final : public LgControl {
 public:
  explicit SimLgControl(MainLoop& loop);
  ~SimLgControl() override;

  void SetAutoReconnect(int seconds) override;
  void SetSeedEncryption() override;
  bool LoginServer(const std::string& id, const std::string& password,
                   const std::string& server) override;
  void DisconnectServer() override;

  // Raise the events later on the main loop; any thread (SimLine calls them
  // under its lock).
  void PostRing(const std::string& text);
  void PostNetworkError();
  void PostLoginResult(const std::string& text, std::chrono::milliseconds delay = {});

 private:
  void Enter(const std::string& op, std::vector<std::string> args);

  SimEventQueue events_;
};

}  // namespace zucid
