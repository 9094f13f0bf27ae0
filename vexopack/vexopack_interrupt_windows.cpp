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

// The files are open with delete sharing, so the deletion takes effect
// when the process, ended by the next handler (in the end the system's),
// closes them.
BOOL WINAPI RemoveAndEnd(DWORD)
{
    for (uint32_t i = 0; i < InterruptSlots; ++i)
        if (interruptArmed[i]) DeleteFileA(interruptPaths[i]);
    return FALSE;
}

}  // namespace

void RemoveOnInterrupt(const std::string& path)
{
    if (path.size() >= InterruptPathLimit) return;
    if (!handlerSet) handlerSet = SetConsoleCtrlHandler(RemoveAndEnd, TRUE) != 0;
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
