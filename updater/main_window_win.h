// The updater's window: a borderless 500 × 500 picture with the version, a
// progress bar and the latest status line, all painted by us from TfmMain's
// model. A hidden-size owner window carries the application title on the
// task bar, so the window itself can keep its own caption.
#pragma once

#include <windows.h>

#include "platform/main_loop.h"
#include "platform/scoped_handles_win.h"
#include "updater/main_form.h"

namespace zucid {

class UpdaterWindow : public UpdaterView {
 public:
  static constexpr wchar_t kClassName[] = L"TfmMain";
  static constexpr wchar_t kAppClassName[] = L"TApplication";
  static constexpr int kSize = 500;

  UpdaterWindow(HINSTANCE instance, MainLoop& loop);
  ~UpdaterWindow() override;

  // Creates the window for `form`, runs FormCreate and shows it (FormShow).
  bool Create(TfmMain* form);
  HWND hwnd() const { return window_.get(); }

  // UpdaterView
  void StatusChanged() override;
  void ProgressChanged() override;
  void Repaint() override;
  void ShowMessage(const std::string& text) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void Paint(HDC dc);
  void RedrawNow(const RECT* area);

  HINSTANCE instance_;
  MainLoop& loop_;
  TfmMain* form_ = nullptr;
  ScopedWindow app_window_;
  ScopedWindow window_;
  ScopedBitmap background_;
  ScopedFont version_font_;
  ScopedFont message_font_;
  bool shown_ = false;
};

// The window's background picture, drawn in code: a blue field with the
// update emblem and the title above a white panel for the progress.
HBITMAP MakeUpdaterBackground(HDC reference, int width, int height);

// The first of `faces` that is installed, else the first.
const wchar_t* PickInstalledFace(std::initializer_list<const wchar_t*> faces);

}  // namespace zucid
