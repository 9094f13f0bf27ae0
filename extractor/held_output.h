#pragma once
#include <cstdint>

// What the standard output and the console get while file writers
// (file_writers.h) have files in flight is held back and shown once all
// of them are complete, so that a writer's failure shows as on one
// thread: the lines and stars up to the failing entry, none of the
// entries after it. A mark is a position in all that was written, counted
// from the start of the run; marks are taken between writes.

// Writes length bytes to the standard output (they reach redirected
// output), or holds them. WriteToConsole (program_host.h), for the
// console, is defined here too.
void WriteToOutput(const char* text, uint32_t length);

// Output is held from now on, until ReleaseHeldOutput stops it.
void HoldOutput();

// The mark of the next byte written.
uint32_t HeldMark();

// Keeps text for the console (stars) or the standard output, when output
// is held; false when it is not, and the caller writes it.
bool HoldText(bool console, const char* text, uint32_t length);

// Whether the room left may not take a whole entry's output.
bool HeldOutputNearlyFull();

// Writes what was held before mark, in its order, forgets the rest and
// holds no more.
void ReleaseHeldOutput(uint32_t mark);
