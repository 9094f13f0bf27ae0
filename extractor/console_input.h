#pragma once
#include <cstdint>

// Everything the self-extractor reads from the user comes through one
// 256-byte buffer over the standard input (program_host.h), which keeps
// type-ahead from one read to the next.
//
// At the end of a redirected input (a read that delivers no bytes) every
// read below reports failure at once, so no prompt and no question waits
// or repeats for ever.

constexpr uint32_t ConsoleInputSize = 256;
constexpr int32_t InputFailed = -1;

// Hands out up to count bytes from the buffer, refilling it with one read
// when it is empty. Returns the number handed out (0 when the read
// delivered none), or 100 when the read fails.
uint32_t ReadInputBytes(uint8_t* destination, uint32_t count);

// Reads one line typed blind: a "*" on the console for every printable
// byte (0x20-0x7E); other bytes are kept without echo (no line editing:
// backspace is a byte of the text); a carriage return, a line feed alone
// (input written on Unix) or CR LF ends the line and "\r\n" goes to the
// console. Keeps the first maxLength bytes in buffer (room for
// maxLength + 1) with a terminating zero and returns their number, or
// InputFailed when the input fails or ends before the line does. Bytes
// after the line's end stay for the next read; the line feed of a CR LF
// is passed over there, also when it arrives in a later read.
int32_t ReadMaskedLine(char* buffer, int32_t maxLength);

// Reads one answer: the first byte that is printable or a carriage return
// (skipping line feeds and other bytes), then drops the rest of the buffer.
// Returns 0 with the byte in answer, or InputFailed when the input fails
// or ends first.
int32_t ReadAnswerChar(char* answer);

// Forgets any buffered input (for tests).
void ResetConsoleInput();
