#pragma once
#include <cstdint>

// The console calls under the self-extractor's portable parts (input
// buffer, masked entry, progress stars); Tolvex.exe defines them over Win32
// (ReadStandardInput in tolvex_console.cpp, WriteToConsole in
// held_output.cpp, which may hold the text), tests over memory.

// Reads up to size bytes from the standard input. Returns 0 with got set
// (0 at the end of a redirected input), or 100 when the read fails.
int32_t ReadStandardInput(uint8_t* buffer, uint32_t size, uint32_t* got);

// Writes straight to the console (not to redirected output): stars, the
// masked echo and the line ends after them. Failures are ignored.
void WriteToConsole(const char* text, uint32_t length);
