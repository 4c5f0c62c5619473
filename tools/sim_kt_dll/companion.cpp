/*
 * Exports a function returning 42, which the control library imports.
 */
#include <windows.h>

extern "C" __declspec(dllexport) int SimCompanionValue() { return 42; }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
