// Windows entry of ZuCIDDaemon.
#include <windows.h>

#include "daemon/app/form_view_win.h"
#include "daemon/core/global_vars.h"
#include "daemon/app/main_form.h"
#include "platform/dialogs.h"
#include "platform/main_loop.h"
#include "platform/paths.h"
#include "platform/single_instance.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  using namespace zucid;

  auto single = SingleInstance::Acquire("Global_ZuCID_Mutex");
  if (!single) {
    ShowWarningBox("이미 실행중입니다.", "오류");
    return 0;
  }

  int code = 0;
  {
    auto loop = MainLoop::Create();
    GlobalVars globals;
    Win32FormView view(instance);
    TfmMain::Env env;
    env.exe_folder = ExecutableFolder();
    env.view = &view;
    TfmMain form(*loop, globals, env);
    if (!view.Create(&form)) return 1;
    form.FormCreate();
    view.Show();
    form.FormShow();
    code = loop->Run();
    loop->Shutdown();
    RunUpdaterIfRequested(globals, env.exe_folder, ExecutablePath());
  }
  return code;
}
