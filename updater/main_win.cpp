// Windows entry of ZuCID_Update: the hand-off mode without a window, or the
// update window, one at a time per executable name.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "platform/paths.h"
#include "platform/process_guard.h"
#include "platform/wide_text.h"
#include "updater/file_names.h"
#include "updater/instance_guard.h"
#include "updater/hand_off.h"
#include "updater/main_form.h"
#include "updater/main_window_win.h"
#include "updater/updater_system.h"

namespace {

std::vector<std::string> Parameters() {
  std::vector<std::string> params;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return params;
  for (int i = 1; i < count; ++i) params.push_back(zucid::Narrow(argv[i]));
  LocalFree(argv);
  return params;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  using namespace zucid;
  RestrictDllSearch();

  const std::vector<std::string> params = Parameters();
  RealUpdaterSystem system;
  if (IsHandOff(params)) {
    RunHandOff(params, system);
    return 0;
  }

  // Named after the executable's file: a second copy ends, silently, once the
  // first has kept it for a while.
  auto single = AcquireUpdaterInstance(FileNameOf(ExecutablePath()));
  if (!single) return 0;

  auto loop = MainLoop::Create();
  UpdaterWindow window(instance, *loop);
  TfmMain form(*loop, window, system, DefaultUpdaterConfig(params.empty() ? "" : params[0]));
  if (!window.Create(&form)) return 1;
  const int code = loop->Run();
  loop->Shutdown();
  return code;
}
