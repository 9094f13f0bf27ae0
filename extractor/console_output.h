#pragma once
#include <cstdint>

// The bytes Tolvex.exe shows, written at once: below held_output.h, which
// decides whether they are shown now or held.

// Writes length bytes to the standard output handle with WriteFile (they
// reach redirected output).
void ShowOnOutput(const char* text, uint32_t length);

// Writes length bytes to the console, only when the standard output is one;
// failures are ignored and the last error is kept.
void ShowOnConsole(const char* text, uint32_t length);
