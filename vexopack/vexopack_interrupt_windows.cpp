// Removal on a console control event on Windows. See interrupt_cleanup.h.
#ifdef _WIN32
#include <windows.h>

#include <cstring>

#include "vexopack/interrupt_cleanup.h"

namespace {

// The handler runs on a thread of its own and reads only a slot that is
// armed; a slot is disarmed before its path changes.
char interruptPaths[InterruptSlots][InterruptPathLimit];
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
        if (interruptArmed[i]) DeleteFileA(interruptPaths[i]);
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
    if (path.size() >= InterruptPathLimit) return;
    SetHandler();
    for (uint32_t i = 0; i < InterruptSlots; ++i) {
        if (interruptArmed[i]) continue;
        memcpy(interruptPaths[i], path.c_str(), path.size() + 1);
        InterlockedExchange(&interruptArmed[i], 1);
        return;
    }
}

void KeepOnInterrupt(const std::string& path)
{
    for (uint32_t i = 0; i < InterruptSlots; ++i)
        if (interruptArmed[i] && path == interruptPaths[i]) InterlockedExchange(&interruptArmed[i], 0);
}
#endif
