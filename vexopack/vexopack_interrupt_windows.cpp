// Removal on a console control event on Windows. See interrupt_cleanup.h.
#ifdef _WIN32
#include <windows.h>

#include <cstring>

#include "vexopack/interrupt_cleanup.h"
#include "vexopack/wide_name.h"

namespace {

// The handler runs on a thread of its own and reads only a slot that is
// armed; a slot is disarmed before its path changes. The paths are kept in
// UTF-16, ready for the wide call; a UTF-16 path has no more units than
// its UTF-8 form has bytes.
wchar_t interruptPaths[InterruptSlots][InterruptPathLimit];
volatile LONG interruptArmed[InterruptSlots];
bool handlerSet = false;
// Held while a file is made and its slot armed: the handler, on a thread
// of its own, waits for it.
SRWLOCK holdLock = SRWLOCK_INIT;

// The files are open with delete sharing, so the deletion takes effect
// when the process, ended by the next handler (in the end the system's),
// closes them.
BOOL WINAPI RemoveAndEnd(DWORD)
{
    AcquireSRWLockExclusive(&holdLock);
    for (uint32_t i = 0; i < InterruptSlots; ++i)
        if (interruptArmed[i]) DeleteFileW(interruptPaths[i]);
    ReleaseSRWLockExclusive(&holdLock);
    return FALSE;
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

void RemoveOnInterrupt(const std::string& path)
{
    std::wstring wide;
    if (path.size() >= InterruptPathLimit || !WideFromUtf8(path, &wide)) return;
    SetHandler();
    for (uint32_t i = 0; i < InterruptSlots; ++i) {
        if (interruptArmed[i]) continue;
        memcpy(interruptPaths[i], wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
        InterlockedExchange(&interruptArmed[i], 1);
        return;
    }
}

void KeepOnInterrupt(const std::string& path)
{
    std::wstring wide;
    if (!WideFromUtf8(path, &wide)) return;
    for (uint32_t i = 0; i < InterruptSlots; ++i)
        if (interruptArmed[i] && wide == interruptPaths[i]) InterlockedExchange(&interruptArmed[i], 0);
}
#endif
