#pragma once
// The calls of user32.dll and shell32.dll, bound at run time. A load-time
// import is resolved before the program's first instruction, together with
// the imports of the imported DLL, and those are searched for in the
// program's own folder first (Wine's user32 imports version.dll, for one).
// Bound after the search has been limited to the system folder, they and
// everything they load come from there.
#include <windows.h>
#include <shellapi.h>

// Limits later DLL loads to the system folder (where the system has the
// call) and binds the calls below. Called first thing; a DLL that cannot
// be bound makes its calls fail, it does not stop the run.
void BindSystemDlls();

// Each as its system call; ERROR_PROC_NOT_FOUND when it could not be bound.
BOOL SystemShellExecuteEx(SHELLEXECUTEINFOW* info);
HWND SystemGetForegroundWindow();
BOOL SystemGetWindowPlacement(HWND window, WINDOWPLACEMENT* placement);
BOOL SystemShowWindow(HWND window, int showCommand);
// Upper-cases length units in place; 0 when unbound.
DWORD SystemCharUpperBuff(wchar_t* text, DWORD length);
