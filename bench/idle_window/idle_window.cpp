// The yardstick for the daemon's idle cost: the least a Windows program with a
// window and a one-second timer can do. It paints a line of text on each tick.
#include <windows.h>

namespace {

int g_ticks = 0;

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TIMER:
      ++g_ticks;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      wchar_t text[32];
      wsprintfW(text, L"tick %d", g_ticks);
      TextOutW(dc, 8, 8, text, lstrlenW(text));
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"IdleWindow";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowW(L"IdleWindow", L"idle window", WS_OVERLAPPEDWINDOW, 40, 40, 320, 120,
                            nullptr, nullptr, instance, nullptr);
  ShowWindow(hwnd, show);
  SetTimer(hwnd, 1, 1000, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
