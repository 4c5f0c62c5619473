// Host entry: the daemon without a window. Log lines go to the console as well
// as to log/; SIGINT and SIGTERM close it the way closing the window does.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <thread>

#include "daemon/core/global_vars.h"
#include "daemon/app/main_form.h"
#include "platform/dialogs.h"
#include "platform/main_loop.h"
#include "platform/paths.h"
#include "platform/single_instance.h"

namespace {

constexpr int kWakeSignal = SIGUSR1;

}  // namespace

int main() {
  using namespace zucid;

  auto instance = SingleInstance::Acquire("Global_ZuCID_Mutex");
  if (!instance) {
    ShowWarningBox("이미 실행중입니다.", "오류");
    return 1;
  }

  // Every thread started from here on inherits the blocked set, so only the
  // watcher below ever sees these signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, kWakeSignal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto loop = MainLoop::Create();
  GlobalVars globals;
  TfmMain::Env env;
  env.exe_folder = ExecutableFolder();
  TfmMain form(*loop, globals, env);
  form.log().on_screen_line = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };

  std::thread watcher([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    if (sig == kWakeSignal) return;
    loop->Post([&form] { form.Close(); });
  });

  form.FormCreate();
  form.FormShow();
  int code = loop->Run();
  loop->Shutdown();

  pthread_kill(watcher.native_handle(), kWakeSignal);
  watcher.join();

  RunUpdaterIfRequested(globals, env.exe_folder, ExecutablePath());
  return code;
}
