// Removal on an interrupt on Linux and other POSIX systems. See
// interrupt_cleanup.h.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "vexopack/interrupt_cleanup.h"

namespace {

const int CleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler reads only a slot that is armed, and a slot is disarmed
// before its name changes.
int interruptFolders[InterruptSlots];
char interruptNames[InterruptSlots][InterruptPathLimit];
volatile sig_atomic_t interruptArmed[InterruptSlots];
bool handlersSet = false;

void RemoveAndEnd(int signalNumber)
{
    for (uint32_t i = 0; i < InterruptSlots; ++i)
        if (interruptArmed[i]) unlinkat(interruptFolders[i], interruptNames[i], 0);
    // Ends as the signal would have: the parent sees it.
    struct sigaction plain;
    memset(&plain, 0, sizeof plain);
    plain.sa_handler = SIG_DFL;
    sigaction(signalNumber, &plain, nullptr);
    raise(signalNumber);
}

void SetHandlers()
{
    handlersSet = true;
    for (int signalNumber : CleanedSignals) {
        struct sigaction before;
        memset(&before, 0, sizeof before);
        sigaction(signalNumber, nullptr, &before);
        // A signal the caller chose to ignore stays ignored.
        if (before.sa_handler == SIG_IGN) continue;
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = RemoveAndEnd;
        sigemptyset(&action.sa_mask);
        for (int other : CleanedSignals) sigaddset(&action.sa_mask, other);
        sigaction(signalNumber, &action, nullptr);
    }
}

}  // namespace

void RemoveOnInterruptAt(int folder, const char* name)
{
    size_t length = strlen(name);
    if (length >= InterruptPathLimit) return;
    if (!handlersSet) SetHandlers();
    for (uint32_t i = 0; i < InterruptSlots; ++i) {
        if (interruptArmed[i]) continue;
        interruptFolders[i] = folder;
        memcpy(interruptNames[i], name, length + 1);
        interruptArmed[i] = 1;
        return;
    }
}

void KeepOnInterruptAt(int folder, const char* name)
{
    for (uint32_t i = 0; i < InterruptSlots; ++i)
        if (interruptArmed[i] && interruptFolders[i] == folder && strcmp(name, interruptNames[i]) == 0)
            interruptArmed[i] = 0;
}

void RemoveOnInterrupt(const std::string& path)
{
    RemoveOnInterruptAt(AT_FDCWD, path.c_str());
}

void KeepOnInterrupt(const std::string& path)
{
    KeepOnInterruptAt(AT_FDCWD, path.c_str());
}
#endif
