// A control of our own for the registration tests: what regsvr32 asks of it
// is to register and unregister the type library it carries as resource 1,
// the way a carrier control registers its own.
#include <windows.h>

#include <oleauto.h>

namespace {

HINSTANCE g_module = nullptr;

HRESULT LoadOwnTypeLib(ITypeLib** lib, wchar_t (&path)[MAX_PATH]) {
  if (!GetModuleFileNameW(g_module, path, MAX_PATH)) return HRESULT_FROM_WIN32(GetLastError());
  return LoadTypeLibEx(path, REGKIND_NONE, lib);
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = module;
  return TRUE;
}

extern "C" HRESULT WINAPI DllRegisterServer() {
  wchar_t path[MAX_PATH];
  ITypeLib* lib = nullptr;
  HRESULT hr = LoadOwnTypeLib(&lib, path);
  if (FAILED(hr)) return hr;
  hr = RegisterTypeLib(lib, path, nullptr);
  lib->Release();
  return hr;
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
  wchar_t path[MAX_PATH];
  ITypeLib* lib = nullptr;
  HRESULT hr = LoadOwnTypeLib(&lib, path);
  if (FAILED(hr)) return hr;
  TLIBATTR* attr = nullptr;
  hr = lib->GetLibAttr(&attr);
  if (SUCCEEDED(hr)) {
    hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                           attr->syskind);
    lib->ReleaseTLibAttr(attr);
  }
  lib->Release();
  return hr;
}
