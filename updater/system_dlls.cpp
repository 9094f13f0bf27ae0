#include "updater/system_dlls.h"

namespace {

typedef BOOL(WINAPI* SetDefaultDllDirectoriesCall)(DWORD);
typedef BOOL(WINAPI* ShellExecuteExCall)(SHELLEXECUTEINFOW*);
typedef HWND(WINAPI* GetForegroundWindowCall)();
typedef BOOL(WINAPI* GetWindowPlacementCall)(HWND, WINDOWPLACEMENT*);
typedef BOOL(WINAPI* ShowWindowCall)(HWND, int);
typedef DWORD(WINAPI* CharUpperBuffCall)(wchar_t*, DWORD);
typedef NTSTATUS(NTAPI* NtCreateFileCall)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*,
                                          LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*, ULONG);
typedef NTSTATUS(NTAPI* NtQueryDirectoryFileCall)(HANDLE, HANDLE, void*, void*, IO_STATUS_BLOCK*,
                                                  void*, ULONG, FILE_INFORMATION_CLASS, BOOLEAN,
                                                  UNICODE_STRING*, BOOLEAN);
typedef ULONG(NTAPI* RtlNtStatusToDosErrorCall)(NTSTATUS);

constexpr NTSTATUS ProcedureNotFound = NTSTATUS(0xC000007A);  // STATUS_PROCEDURE_NOT_FOUND

constexpr UINT SystemPathSize = MAX_PATH;
constexpr UINT DllNameRoom = 16;  // "\shell32.dll" and its NUL

ShellExecuteExCall shellExecuteEx;
GetForegroundWindowCall getForegroundWindow;
GetWindowPlacementCall getWindowPlacement;
ShowWindowCall showWindow;
CharUpperBuffCall charUpperBuff;
NtCreateFileCall ntCreateFile;
NtQueryDirectoryFileCall ntQueryDirectoryFile;
RtlNtStatusToDosErrorCall rtlNtStatusToDosError;

template <typename Call>
Call Bind(HMODULE dll, const char* name)
{
    if (dll == nullptr) return nullptr;
    return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// By its full path in the system folder. Without the restricted search
// (older systems) the altered search order still looks for its imports
// in the system folder first.
HMODULE LoadSystemDll(const wchar_t* name, bool searchRestricted)
{
    wchar_t path[SystemPathSize];
    UINT length = GetSystemDirectoryW(path, SystemPathSize - DllNameRoom);
    if (length == 0 || length >= SystemPathSize - DllNameRoom) return nullptr;
    path[length++] = L'\\';
    for (const wchar_t* c = name; *c != 0; ++c) path[length++] = *c;
    path[length] = 0;
    return LoadLibraryExW(path, nullptr, searchRestricted ? 0 : LOAD_WITH_ALTERED_SEARCH_PATH);
}

BOOL Unbound()
{
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
}

}  // namespace

void BindSystemDlls()
{
    bool restricted = false;
    // Looked up at run time: systems without the update that brought it lack it.
    auto restrict = Bind<SetDefaultDllDirectoriesCall>(GetModuleHandleW(L"kernel32.dll"),
                                                       "SetDefaultDllDirectories");
    if (restrict != nullptr) restricted = restrict(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
    HMODULE user = LoadSystemDll(L"user32.dll", restricted);
    HMODULE shell = LoadSystemDll(L"shell32.dll", restricted);
    shellExecuteEx = Bind<ShellExecuteExCall>(shell, "ShellExecuteExW");
    getForegroundWindow = Bind<GetForegroundWindowCall>(user, "GetForegroundWindow");
    getWindowPlacement = Bind<GetWindowPlacementCall>(user, "GetWindowPlacement");
    showWindow = Bind<ShowWindowCall>(user, "ShowWindow");
    charUpperBuff = Bind<CharUpperBuffCall>(user, "CharUpperBuffW");
    HMODULE native = GetModuleHandleW(L"ntdll.dll");
    ntCreateFile = Bind<NtCreateFileCall>(native, "NtCreateFile");
    ntQueryDirectoryFile = Bind<NtQueryDirectoryFileCall>(native, "NtQueryDirectoryFile");
    rtlNtStatusToDosError = Bind<RtlNtStatusToDosErrorCall>(native, "RtlNtStatusToDosError");
}

BOOL SystemShellExecuteEx(SHELLEXECUTEINFOW* info)
{
    return shellExecuteEx != nullptr ? shellExecuteEx(info) : Unbound();
}

HWND SystemGetForegroundWindow()
{
    if (getForegroundWindow != nullptr) return getForegroundWindow();
    Unbound();
    return nullptr;
}

BOOL SystemGetWindowPlacement(HWND window, WINDOWPLACEMENT* placement)
{
    return getWindowPlacement != nullptr ? getWindowPlacement(window, placement) : Unbound();
}

BOOL SystemShowWindow(HWND window, int showCommand)
{
    return showWindow != nullptr ? showWindow(window, showCommand) : Unbound();
}

DWORD SystemCharUpperBuff(wchar_t* text, DWORD length)
{
    if (charUpperBuff != nullptr) return charUpperBuff(text, length);
    Unbound();
    return 0;
}

NTSTATUS SystemNtCreateFile(HANDLE* file, ACCESS_MASK access, OBJECT_ATTRIBUTES* object,
                            IO_STATUS_BLOCK* status, ULONG shareAccess, ULONG disposition,
                            ULONG options)
{
    if (ntCreateFile == nullptr) return ProcedureNotFound;
    return ntCreateFile(file, access, object, status, nullptr, 0, shareAccess, disposition, options,
                        nullptr, 0);
}

NTSTATUS SystemNtQueryDirectoryFile(HANDLE folder, IO_STATUS_BLOCK* status, void* entries,
                                    ULONG size, FILE_INFORMATION_CLASS kind, bool singleEntry,
                                    UNICODE_STRING* mask, bool restart)
{
    if (ntQueryDirectoryFile == nullptr) return ProcedureNotFound;
    return ntQueryDirectoryFile(folder, nullptr, nullptr, nullptr, status, entries, size, kind,
                                BOOLEAN(singleEntry), mask, BOOLEAN(restart));
}

ULONG SystemRtlNtStatusToDosError(NTSTATUS status)
{
    return rtlNtStatusToDosError != nullptr ? rtlNtStatusToDosError(status) : ERROR_PROC_NOT_FOUND;
}
