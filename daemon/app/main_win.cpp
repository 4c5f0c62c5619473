// Windows entry of ZuCIDDaemon.
#include <windows.h>

#include "daemon/app/daemon.h"
#include "daemon/app/form_view_win.h"
#include "platform/dialogs.h"
#include "platform/main_loop.h"
#include "platform/paths.h"
#include "platform/process_guard.h"
#include "platform/single_instance.h"

// Runs the daemon with a window. It calls RestrictDllSearch, then refuses a second instance with a
// warning and exit code 0. It creates the view around the daemon's main form, returning 1 if that
// fails, and runs the daemon, which shows the view through the callback.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  using namespace zucid;
  RestrictDllSearch();

  auto single = SingleInstance::Acquire("Global_ZuCID_Mutex");
  if (!single) {
    ShowWarningBox("이미 실행중입니다.", "오류");
    return 0;
  }

  auto loop = MainLoop::Create();
  GlobalVars globals;
  Win32FormView view(instance);
  Daemon::Env env;
  env.exe_folder = ExecutableFolder();
  env.server_url_override = ServerUrlFromEnvironment();
  env.view = &view;
  Daemon daemon(*loop, globals, env);
  if (!view.Create(&daemon.main_form())) return 1;
  return daemon.Run([&view] { view.Show(); });
}
