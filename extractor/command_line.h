#pragma once
#include <cstdint>

// The self-extractor's command line: only its first argument is used, as
// the name of its own file.

constexpr int32_t ArgumentSlots = 128;       // at most 127 arguments are kept, one slot stays null
constexpr uint32_t ArgumentBufferSize = 1024; // one argument holds at most 1023 bytes
constexpr int32_t SplitNoMemory = -1;
constexpr int32_t SplitTooLong = -2;

// Splits text into arguments: blanks (0x20) separate outside double quotes,
// quotes only join pieces and never reach an argument, "" gives an empty
// argument, tabs do not separate; double-byte characters (see
// IsCodePageLeadByte) are stepped over whole. Returns the count and hands
// out a vector of count + 1 pointers to separate strings, the last null;
// arguments past 127 are dropped. Returns SplitNoMemory when an allocation
// fails and SplitTooLong when an argument exceeds 1023 bytes; then no
// vector is handed out and nothing stays allocated.
int32_t SplitCommandLine(const char* text, int32_t* count, char*** vector);

// Releases the first count strings and the vector.
void FreeArguments(int32_t count, char** vector);

// Gives *argument the ending ".exe" when its last four bytes are not
// ".exe" in any letter case, replacing the string (calloc'd, released with
// FreeArguments). Returns false when the longer string cannot be allocated.
bool AddExeEnding(char** argument);
