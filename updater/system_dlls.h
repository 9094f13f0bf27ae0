#pragma once
// The calls of user32.dll, shell32.dll and ntdll.dll, bound at run time. A load-time
// import is resolved before the program's first instruction, together with
// the imports of the imported DLL, and those are searched for in the
// program's own folder first (Wine's user32 imports version.dll, for one).
// Bound after the search has been limited to the system folder, they and
// everything they load come from there.
#include <windows.h>
#include <shellapi.h>
#include <winternl.h>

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

// The native file calls of ntdll.dll, which every process has loaded: the
// folder removal opens entries relative to a folder handle and lists a
// folder through its handle, which kernel32 offers no call for. Each as its
// system call; STATUS_PROCEDURE_NOT_FOUND (ERROR_PROC_NOT_FOUND for the
// conversion) when it could not be bound.
NTSTATUS SystemNtCreateFile(HANDLE* file, ACCESS_MASK access, OBJECT_ATTRIBUTES* object,
                            IO_STATUS_BLOCK* status, ULONG shareAccess, ULONG disposition,
                            ULONG options);
NTSTATUS SystemNtQueryDirectoryFile(HANDLE folder, IO_STATUS_BLOCK* status, void* entries,
                                    ULONG size, FILE_INFORMATION_CLASS kind, bool singleEntry,
                                    UNICODE_STRING* mask, bool restart);
ULONG SystemRtlNtStatusToDosError(NTSTATUS status);
