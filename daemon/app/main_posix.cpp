// Host entry: the daemon without a window. Log lines go to the console as well
// as to log/; SIGINT and SIGTERM close it the way closing the window does.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <thread>

#include "daemon/app/daemon.h"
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
  Daemon::Env env;
  env.exe_folder = ExecutableFolder();
  env.server_url_override = ServerUrlFromEnvironment();
  Daemon daemon(*loop, globals, env);
  daemon.log().on_screen_line = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };

  std::thread watcher([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    if (sig == kWakeSignal) return;
    loop->Post([&daemon] { daemon.main_form().Close(); });
  });

  const int code = daemon.Run(nullptr);

  pthread_kill(watcher.native_handle(), kWakeSignal);
  watcher.join();
  return code;
}
