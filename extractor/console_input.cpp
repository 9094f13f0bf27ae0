// see console_input.h
#include "extractor/console_input.h"
#include "extractor/archive/extract_result.h"
#include "extractor/program_host.h"

static uint8_t InputBytes[ConsoleInputSize];
static uint32_t InputTaken = 0;  // of the bytes read last
static uint32_t InputPending = 0;
// A line ended by a carriage return: a line feed right after it (CR LF,
// perhaps in the next read) belongs to that end, not to the next line.
static bool LineFeedEndsLastLine = false;

void ResetConsoleInput()
{
    InputPending = 0;
    LineFeedEndsLastLine = false;
}

uint32_t ReadInputBytes(uint8_t* destination, uint32_t count)
{
    if (InputPending == 0) {
        InputTaken = 0;
        uint32_t got = 0;
        if (ReadStandardInput(InputBytes, ConsoleInputSize, &got) != Success) return SystemError;
        InputPending = got;
    }
    uint32_t handed = 0;
    while (count > 0 && InputPending > 0) {
        *destination++ = InputBytes[InputTaken++];
        --InputPending;
        --count;
        ++handed;
    }
    return handed;
}

// One byte, or false when the input failed or ended.
static bool TakeByte(uint8_t* byte)
{
    return ReadInputBytes(byte, 1) == 1;
}

int32_t ReadMaskedLine(char* buffer, int32_t maxLength)
{
    int32_t taken = 0;
    for (;;) {
        uint8_t c = 0;
        if (!TakeByte(&c)) return InputFailed;
        bool afterCarriageReturn = LineFeedEndsLastLine;
        LineFeedEndsLastLine = false;
        if (c == '\n' && afterCarriageReturn) continue;
        // A line feed alone ends the line as well: files and pipes written on Unix.
        if (c == '\r' || c == '\n') {
            LineFeedEndsLastLine = c == '\r';
            int32_t kept = taken < maxLength ? taken : maxLength;
            buffer[kept] = 0;
            WriteToConsole("\r\n", 2);
            return kept;
        }
        if (taken < maxLength) buffer[taken] = char(c);
        if (c >= 0x20 && c <= 0x7E) WriteToConsole("*", 1);
        // Counted past maxLength too, but never so far that the count wraps.
        if (taken < 0x7FFFFFFF) ++taken;
    }
}

int32_t ReadAnswerChar(char* answer)
{
    for (;;) {
        uint8_t c = 0;
        if (!TakeByte(&c)) return InputFailed;
        LineFeedEndsLastLine = false;
        if ((c >= 0x20 && c <= 0x7E) || c == '\r') {
            *answer = char(c);
            InputPending = 0;
            return 0;
        }
    }
}
