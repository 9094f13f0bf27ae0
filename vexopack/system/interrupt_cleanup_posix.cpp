// Removal on an interrupt on Linux and other POSIX systems. See
// interrupt_cleanup.h.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "vexopack/system/interrupt_cleanup.h"

namespace {

const int CleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler reads only a slot that is armed, and a slot is disarmed
// before its name changes. Only the main thread arms; a writer thread
// disarms the slot of its own file, so the flags are atomic: the name is
// written before the flag that publishes it.
int interruptFolders[InterruptSlots];
char interruptNames[InterruptSlots][InterruptPathLimit];
std::atomic<int> interruptArmed[InterruptSlots];
bool handlersSet = false;

// A hold, and a signal that came during it. The handler may run on any of
// the tool's threads, so the two are one atomic word that both sides
// change by exchange: lock-free, and safe in a signal handler.
constexpr int NotHeld = 0;
constexpr int Held = 1;
constexpr int HeldAndSignalled = 2;
std::atomic<int> holdState{NotHeld};
std::atomic<int> heldSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

void RemoveAndEnd(int signalNumber)
{
    for (uint32_t i = 0; i < InterruptSlots; ++i)
        if (interruptArmed[i].load()) unlinkat(interruptFolders[i], interruptNames[i], 0);
    // Ends as the signal would have: the parent sees it.
    struct sigaction plain;
    memset(&plain, 0, sizeof plain);
    plain.sa_handler = SIG_DFL;
    sigaction(signalNumber, &plain, nullptr);
    raise(signalNumber);
}

void OnSignal(int signalNumber)
{
    heldSignal.store(signalNumber);
    int held = Held;
    if (holdState.compare_exchange_strong(held, HeldAndSignalled)) return;
    if (held == HeldAndSignalled) return;  // a second signal during the hold: one is enough
    RemoveAndEnd(signalNumber);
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
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        for (int other : CleanedSignals) sigaddset(&action.sa_mask, other);
        sigaction(signalNumber, &action, nullptr);
    }
}

}  // namespace

int32_t RemoveOnInterruptSlotAt(int folder, const char* name)
{
    size_t length = strlen(name);
    if (length >= InterruptPathLimit) return -1;
    if (!handlersSet) SetHandlers();
    for (uint32_t i = 0; i < InterruptSlots; ++i) {
        if (interruptArmed[i].load()) continue;
        interruptFolders[i] = folder;
        memcpy(interruptNames[i], name, length + 1);
        interruptArmed[i].store(1);
        return int32_t(i);
    }
    return -1;
}

void RemoveOnInterruptAt(int folder, const char* name)
{
    RemoveOnInterruptSlotAt(folder, name);
}

void KeepOnInterruptSlot(int32_t slot)
{
    if (slot >= 0 && uint32_t(slot) < InterruptSlots) interruptArmed[slot].store(0);
}

void KeepOnInterruptAt(int folder, const char* name)
{
    for (uint32_t i = 0; i < InterruptSlots; ++i)
        if (interruptArmed[i].load() && interruptFolders[i] == folder && strcmp(name, interruptNames[i]) == 0)
            interruptArmed[i].store(0);
}

void HoldInterrupts()
{
    if (!handlersSet) SetHandlers();
    holdState.store(Held);
}

void ReleaseInterrupts()
{
    if (holdState.exchange(NotHeld) == HeldAndSignalled) RemoveAndEnd(heldSignal.load());
}

void RemoveOnInterrupt(const std::string& path, FILE*)
{
    RemoveOnInterruptAt(AT_FDCWD, path.c_str());
}

void KeepOnInterrupt(const std::string& path)
{
    KeepOnInterruptAt(AT_FDCWD, path.c_str());
}
#endif
