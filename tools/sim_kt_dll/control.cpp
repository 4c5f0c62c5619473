#include <windows.h>

// Imported, so that the loader must find SimCompanion.dll to load this one.
extern "C" __declspec(dllimport) int SimCompanionValue();

extern "C" __declspec(dllexport) int SimControlValue() { return SimCompanionValue(); }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
