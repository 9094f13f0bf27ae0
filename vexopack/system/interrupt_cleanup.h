#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// Files that an interrupt removes before the tool ends (SIGINT, SIGTERM
// and SIGHUP on POSIX systems, unless the caller ignores them; a console
// control event on Windows): pack's and update's scratch outputs, and the
// file that extract is writing. One handler serves them all. At most
// InterruptSlots at once, each name shorter than InterruptPathLimit bytes;
// a name that finds no room stays behind on an interrupt. The tool then
// ends as the signal or event would have ended it.
// Files that extract's writer threads have in flight at once, at most:
// each holds a slot of its own.
constexpr uint32_t InterruptFilesInFlight = 32;
// Update's package and carrier; extract's file and those in flight.
constexpr uint32_t InterruptSlots = 3 + InterruptFilesInFlight;
constexpr uint32_t InterruptPathLimit = 4096;   // PATH_MAX on Linux
// file is the one open at path (pack's and update's scratch output): on
// Windows the handler deletes it through its handle, never by its path,
// which a link swapped in may lead elsewhere (under Wine deleting a name
// that is a link deletes the file it points at).
void RemoveOnInterrupt(const std::string& path, FILE* file);
void KeepOnInterrupt(const std::string& path);

// An interrupt that comes between making a file and arming its slot would
// leave the file behind: HoldInterrupts before the file is made (it also
// sets the handler up) and ReleaseInterrupts once its slot is armed or it
// was not made; an interrupt meanwhile is acted on at the release. Not
// nested.
void HoldInterrupts();
void ReleaseInterrupts();

#ifndef _WIN32
// The same for name relative to the open folder descriptor folder, so that
// a folder swapped for a link meanwhile does not redirect the removal.
void RemoveOnInterruptAt(int folder, const char* name);
void KeepOnInterruptAt(int folder, const char* name);
// The same, for a file that another thread finishes: the slot armed (or
// -1 when none is free), and its release, which any thread may call once
// the file is whole, while the thread that armed it goes on arming others.
int32_t RemoveOnInterruptSlotAt(int folder, const char* name);
void KeepOnInterruptSlot(int32_t slot);
#else
// The same for the file open as file (a HANDLE with delete access) at
// path: the handler deletes it through a handle of its own to that file,
// wherever its name has gone.
void RemoveOnInterruptOpen(const std::string& path, void* file);
#endif
