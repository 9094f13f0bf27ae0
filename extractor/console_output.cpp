// see console_output.h
#include <windows.h>

#include "extractor/console_output.h"

void ShowOnOutput(const char* text, uint32_t length)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, nullptr);
}

// Whether the standard output is a console, asked once: a console write to
// anything else fails anyway, and under Wine each attempt is a round trip
// to the server (one per file for the stars).
enum ConsoleKnowledge { ConsoleUnknown, ConsoleAttached, ConsoleAbsent };
static volatile LONG OutputConsole = ConsoleUnknown;

void ShowOnConsole(const char* text, uint32_t length)
{
    // The stars may come between a failing read and its report.
    DWORD error = GetLastError();
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (OutputConsole == ConsoleUnknown) {
        DWORD mode = 0;
        OutputConsole = GetConsoleMode(output, &mode) ? ConsoleAttached : ConsoleAbsent;
    }
    DWORD written = 0;
    if (OutputConsole == ConsoleAttached) WriteConsoleA(output, text, length, &written, nullptr);
    SetLastError(error);
}
