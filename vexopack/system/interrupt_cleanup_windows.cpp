// Removal on a console control event on Windows. See interrupt_cleanup.h.
#ifdef _WIN32
#include <windows.h>
#include <io.h>

#include <cstring>

#include "vexopack/system/interrupt_cleanup.h"
#include "vexopack/system/wide_name.h"

namespace {

// The handler runs on a thread of its own and reads only a slot that is
// armed; a slot is disarmed before its path changes. The paths are kept in
// UTF-16, to be matched by KeepOnInterrupt; a UTF-16 path has no more
// units than its UTF-8 form has bytes. Each armed slot holds a handle of
// its own to its file, with the delete access of the tool's handle, so
// that the handler needs no path: the file is deleted wherever its name
// has gone, and a link swapped in at the name takes nothing along.
wchar_t interruptPaths[InterruptSlots][InterruptPathLimit];
HANDLE interruptFiles[InterruptSlots];
volatile LONG interruptArmed[InterruptSlots];
bool handlerSet = false;
// Held while a file is made and its slot armed: the handler, on a thread
// of its own, waits for it.
SRWLOCK holdLock = SRWLOCK_INIT;
// Held by the handler while it uses the slots' handles, and by a disarm
// while it closes one.
SRWLOCK slotLock = SRWLOCK_INIT;

// The files are open with delete sharing, so the deletion takes effect
// when the process ends and its handles close. The process ends here, with
// the code the system's own handler gives (Windows'), and not by handing
// the event on: under Wine that handler ends the process with 0, so an
// interrupted run would look successful to whatever started it.
// TerminateProcess, not ExitProcess: the other threads are stopped where
// they are, none of them runs on into the tool's own ending, and Wine does
// not crash on it.
BOOL WINAPI RemoveAndEnd(DWORD)
{
    AcquireSRWLockExclusive(&holdLock);
    AcquireSRWLockExclusive(&slotLock);
    for (uint32_t i = 0; i < InterruptSlots; ++i) {
        if (!interruptArmed[i]) continue;
        FILE_DISPOSITION_INFO gone = {TRUE};
        SetFileInformationByHandle(interruptFiles[i], FileDispositionInfo, &gone, sizeof gone);
    }
    TerminateProcess(GetCurrentProcess(), UINT(STATUS_CONTROL_C_EXIT));
    ReleaseSRWLockExclusive(&slotLock);
    ReleaseSRWLockExclusive(&holdLock);
    return FALSE;
}

void SetHandler();

// Arms a slot with path (UTF-16) and a handle of its own to file, open on it.
void Arm(const std::wstring& wide, HANDLE file)
{
    SetHandler();
    for (uint32_t i = 0; i < InterruptSlots; ++i) {
        if (interruptArmed[i]) continue;
        HANDLE own = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &own, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            return;
        memcpy(interruptPaths[i], wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
        interruptFiles[i] = own;
        InterlockedExchange(&interruptArmed[i], 1);
        return;
    }
}

void SetHandler()
{
    if (!handlerSet) handlerSet = SetConsoleCtrlHandler(RemoveAndEnd, TRUE) != 0;
}

}  // namespace

void HoldInterrupts()
{
    SetHandler();
    AcquireSRWLockExclusive(&holdLock);
}

void ReleaseInterrupts()
{
    ReleaseSRWLockExclusive(&holdLock);
}

void RemoveOnInterrupt(const std::string& path, FILE* file)
{
    std::wstring wide;
    if (path.size() >= InterruptPathLimit || !WideFromUtf8(path, &wide)) return;
    Arm(wide, HANDLE(_get_osfhandle(_fileno(file))));
}

void RemoveOnInterruptOpen(const std::string& path, void* file)
{
    std::wstring wide;
    if (path.size() >= InterruptPathLimit || !WideFromUtf8(path, &wide)) return;
    Arm(wide, static_cast<HANDLE>(file));
}

void KeepOnInterrupt(const std::string& path)
{
    std::wstring wide;
    if (!WideFromUtf8(path, &wide)) return;
    AcquireSRWLockExclusive(&slotLock);
    for (uint32_t i = 0; i < InterruptSlots; ++i) {
        if (!interruptArmed[i] || wide != interruptPaths[i]) continue;
        InterlockedExchange(&interruptArmed[i], 0);
        CloseHandle(interruptFiles[i]);
    }
    ReleaseSRWLockExclusive(&slotLock);
}
#endif
