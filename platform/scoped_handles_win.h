// Owners for Win32 user-interface handles: each frees its handle the one way
// its kind must be freed, so that no path (an early return, an exception) can
// leak a GDI object or leave a DC, menu, icon or window behind.
#pragma once

#include <windows.h>

#include <utility>

namespace zucid {

// Owns one handle of the kind `Traits` describes; move-only.
template <typename Traits>
class ScopedHandleOf {
 public:
  using Handle = typename Traits::Handle;

  ScopedHandleOf() = default;
  explicit ScopedHandleOf(Handle handle) : handle_(handle) {}
  ~ScopedHandleOf() { reset(); }
  ScopedHandleOf(ScopedHandleOf&& other) noexcept : handle_(other.release()) {}
  ScopedHandleOf& operator=(ScopedHandleOf&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ScopedHandleOf(const ScopedHandleOf&) = delete;
  ScopedHandleOf& operator=(const ScopedHandleOf&) = delete;

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Gives the handle up without freeing it (it was freed elsewhere, or is handed on).
  Handle release() { return std::exchange(handle_, nullptr); }
  void reset(Handle handle = nullptr) {
    Handle old = std::exchange(handle_, handle);
    if (old && old != handle) Traits::Free(old);
  }

 private:
  Handle handle_ = nullptr;
};

template <typename T>
struct GdiObjectTraits {
  using Handle = T;
  static void Free(T handle) { DeleteObject(handle); }
};
struct IconTraits {
  using Handle = HICON;
  static void Free(HICON handle) { DestroyIcon(handle); }
};
struct MenuTraits {
  using Handle = HMENU;
  static void Free(HMENU handle) { DestroyMenu(handle); }
};
struct WindowTraits {
  using Handle = HWND;
  static void Free(HWND handle) { DestroyWindow(handle); }
};
struct RegistryKeyTraits {
  using Handle = HKEY;
  static void Free(HKEY handle) { RegCloseKey(handle); }
};
struct CreatedDcTraits {
  using Handle = HDC;
  static void Free(HDC handle) { DeleteDC(handle); }
};

template <typename T>
using ScopedGdiObject = ScopedHandleOf<GdiObjectTraits<T>>;
using ScopedFont = ScopedGdiObject<HFONT>;
using ScopedBrush = ScopedGdiObject<HBRUSH>;
using ScopedPen = ScopedGdiObject<HPEN>;
using ScopedBitmap = ScopedGdiObject<HBITMAP>;
using ScopedIcon = ScopedHandleOf<IconTraits>;
using ScopedMenu = ScopedHandleOf<MenuTraits>;
// A window of ours; a window that is destroyed some other way must be
// release()d in its WM_DESTROY, or its handle may name a newer window by then.
using ScopedWindow = ScopedHandleOf<WindowTraits>;
using ScopedRegistryKey = ScopedHandleOf<RegistryKeyTraits>;
// A DC from CreateCompatibleDC or CreateDC.
using ScopedCreateDC = ScopedHandleOf<CreatedDcTraits>;

// A window's (or, for null, the screen's) DC from GetDC, released on scope exit.
class ScopedGetDC {
 public:
  explicit ScopedGetDC(HWND window) : window_(window), dc_(GetDC(window)) {}
  ~ScopedGetDC() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  ScopedGetDC(const ScopedGetDC&) = delete;
  ScopedGetDC& operator=(const ScopedGetDC&) = delete;
  HDC get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// BeginPaint / EndPaint for one WM_PAINT.
class ScopedPaint {
 public:
  explicit ScopedPaint(HWND window) : window_(window), dc_(BeginPaint(window, &ps_)) {}
  ~ScopedPaint() { EndPaint(window_, &ps_); }
  ScopedPaint(const ScopedPaint&) = delete;
  ScopedPaint& operator=(const ScopedPaint&) = delete;
  HDC get() const { return dc_; }

 private:
  HWND window_;
  PAINTSTRUCT ps_{};
  HDC dc_;
};

// Selects `object` into `dc` and puts the one it replaced back on scope exit,
// so that the object can be freed (a selected GDI object cannot be).
class ScopedSelectObject {
 public:
  ScopedSelectObject(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
  ~ScopedSelectObject() {
    if (old_ && old_ != HGDI_ERROR) SelectObject(dc_, old_);
  }
  ScopedSelectObject(const ScopedSelectObject&) = delete;
  ScopedSelectObject& operator=(const ScopedSelectObject&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace zucid
