// Host entry of ZuCID_Update: the same work without a window; the status
// lines go to the console.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "platform/paths.h"
#include "updater/file_names.h"
#include "updater/hand_off.h"
#include "updater/instance_guard.h"
#include "updater/main_form.h"
#include "updater/updater_system.h"

namespace {

// Prints each new status line to the console; progress and repaint have nothing to draw.
class ConsoleView : public zucid::UpdaterView {
 public:
  void StatusChanged() override {
    // form is null until it is set after the form is built, and the empty lbMsg left by
    // FormCreate's cleared Memo1 is not printed.
    if (form && !form->lbMsg.empty()) {
      std::printf("%s\n", form->lbMsg.c_str());
      std::fflush(stdout);
    }
  }
  void ProgressChanged() override {}
  void Repaint() override {}
  void ShowMessage(const std::string& text) override {
    std::printf("[알림] %s\n", text.c_str());
    std::fflush(stdout);
  }

  const zucid::TfmMain* form = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace zucid;
  // The program's own name is left out, so params[0] is the first parameter.
  std::vector<std::string> params(argv + 1, argv + argc);
  RealUpdaterSystem system;
  if (IsHandOff(params)) {
    RunHandOff(params, system);
    return 0;
  }

  // A second copy ends at once, silently.
  auto instance = AcquireUpdaterInstance(FileNameOf(ExecutablePath()));
  if (!instance) return 0;

  auto loop = MainLoop::Create();
  ConsoleView view;
  TfmMain form(*loop, view, system, DefaultUpdaterConfig(params.empty() ? "" : params[0]));
  // Set before FormCreate so its first status line reaches the console.
  view.form = &form;
  form.FormCreate();
  form.FormShow();
  // Runs until the work calls Quit; that exit code is returned.
  const int code = loop->Run();
  loop->Shutdown();
  return code;
}
