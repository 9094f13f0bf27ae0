#pragma once
#include <cstdint>

// Tolvex.exe's console: messages, strings from the program's string table,
// names in the ANSI code page.

constexpr uint32_t MessageBufferSize = 256;  // the shared buffer in which console lines are composed

// Loads string id into buffer (room for size bytes, terminated); returns
// its length, 0 for a missing or empty string.
uint32_t LoadText(uint32_t id, char* buffer, uint32_t size);

// The next character of an ANSI string in the system code page: past both
// bytes of a double-byte character, never past the terminator.
char* NextCharacter(char* text);

// Converts units UTF-16 units of wide (-1: up to and with its terminator)
// to the ANSI code page in ansi (room for size bytes), only when every
// character has its own character there: best-fit look-alikes ("a" for
// alpha) would name other files. Returns the bytes written, or 0 with the
// last error set: ERROR_NO_UNICODE_TRANSLATION for a character without an
// ANSI form, ERROR_FILENAME_EXCED_RANGE when ansi is too small.
uint32_t ToExactAnsi(const wchar_t* wide, int units, char* ansi, uint32_t size);
