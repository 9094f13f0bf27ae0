// What the tool prints, on a Windows console. The tool writes UTF-8
// through the C streams, as on Linux; a console takes its text as UTF-16
// (WriteConsoleW), and the C library would hand it the bytes as characters
// of the console's code page, so that 表 showed as three wrong ones. When
// standard output or standard error is a console, its stream therefore
// goes into a pipe, and a thread of the tool writes what comes out of it
// to the console as whole characters. Output that is redirected gets the
// UTF-8 bytes as they are. The hidden line of a key or password question
// is read here too. See terminal.h.
#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vexopack/system/terminal.h"

namespace {

constexpr DWORD PipeRoom = 4096;          // bytes taken from the pipe at a time
constexpr uint32_t Utf8SequenceLimit = 4;  // bytes of one character in UTF-8
constexpr DWORD DrainLimitMs = 10000;      // the end waits this long for the console at most
constexpr int StandardFds = 3;             // input, output, error

// Whether each standard descriptor was a terminal when the tool started:
// the streams sent into the pipe are none any more.
bool startedAsTerminal[StandardFds];
bool started = false;

HANDLE console = nullptr;  // the console the thread writes to, a handle of its own
HANDLE pipeRead = nullptr;
HANDLE copier = nullptr;

// The bytes at the end of text that begin a character not complete yet.
uint32_t IncompleteTail(const char* text, uint32_t length)
{
    for (uint32_t back = 1; back < Utf8SequenceLimit && back <= length; ++back) {
        uint8_t c = uint8_t(text[length - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        uint32_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? back : 0;
    }
    return 0;
}

// A character split between two reads waits for its rest; a byte that is
// no UTF-8 shows as U+FFFD.
DWORD WINAPI CopyToConsole(void*)
{
    static char bytes[PipeRoom + Utf8SequenceLimit];
    static wchar_t wide[PipeRoom + Utf8SequenceLimit];
    uint32_t kept = 0;
    for (;;) {
        DWORD got = 0;
        bool more = ReadFile(pipeRead, bytes + kept, PipeRoom, &got, nullptr) && got > 0;
        uint32_t have = kept + got;
        uint32_t tail = more ? IncompleteTail(bytes, have) : 0;
        int units = have > tail ? MultiByteToWideChar(CP_UTF8, 0, bytes, int(have - tail), wide,
                                                      int(PipeRoom + Utf8SequenceLimit))
                                : 0;
        DWORD wrote = 0;
        if (units > 0) WriteConsoleW(console, wide, DWORD(units), &wrote, nullptr);
        memmove(bytes, bytes + have - tail, tail);
        kept = tail;
        if (!more) return 0;
    }
}

// At the tool's end: the streams' last bytes, then the pipe's end, which
// the thread waits for.
void DrainToConsole()
{
    fflush(stdout);
    fflush(stderr);
    for (int fd = 1; fd < StandardFds; ++fd)
        if (startedAsTerminal[fd]) _close(fd);
    WaitForSingleObject(copier, DrainLimitMs);
}

bool IsConsole(DWORD which)
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

void StartToolOutput()
{
    for (int fd = 0; fd < StandardFds; ++fd) startedAsTerminal[fd] = _isatty(fd) != 0;
    started = true;
    bool out = IsConsole(STD_OUTPUT_HANDLE), err = IsConsole(STD_ERROR_HANDLE);
    startedAsTerminal[1] = startedAsTerminal[1] && out;
    startedAsTerminal[2] = startedAsTerminal[2] && err;
    if (!startedAsTerminal[1] && !startedAsTerminal[2]) return;
    // A handle of the tool's own: the descriptors' handles close when the
    // pipe takes their place.
    HANDLE shown = GetStdHandle(startedAsTerminal[1] ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    HANDLE self = GetCurrentProcess(), pipeWrite = nullptr;
    if (!DuplicateHandle(self, shown, self, &console, 0, FALSE, DUPLICATE_SAME_ACCESS)) return;
    if (!CreatePipe(&pipeRead, &pipeWrite, nullptr, 0)) {
        CloseHandle(console);
        return;
    }
    int fd = _open_osfhandle(intptr_t(pipeWrite), _O_TEXT);
    copier = fd >= 0 ? CreateThread(nullptr, 0, CopyToConsole, nullptr, 0, nullptr) : nullptr;
    if (copier == nullptr) {
        if (fd >= 0) _close(fd);
        else CloseHandle(pipeWrite);
        CloseHandle(pipeRead);
        CloseHandle(console);
        return;
    }
    if (startedAsTerminal[1]) _dup2(fd, 1);
    if (startedAsTerminal[2]) _dup2(fd, 2);
    _close(fd);
    atexit(DrainToConsole);
}

bool IsTerminal(int fd)
{
    if (started && fd >= 0 && fd < StandardFds) return startedAsTerminal[fd];
    return _isatty(fd) != 0;
}

bool ReadHiddenLine(const char* prompt, std::string* line)
{
    line->clear();
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    if (!GetConsoleMode(input, &saved)) return false;
    fputs(prompt, stderr);
    fflush(stderr);
    SetConsoleMode(input, saved & ~DWORD(ENABLE_ECHO_INPUT));
    bool got = false;
    for (int c; (c = fgetc(stdin)) != EOF;) {
        got = true;
        if (c == '\n') break;
        if (c != '\r') line->push_back(char(c));
    }
    SetConsoleMode(input, saved);
    fputs("\n", stderr);
    return got;
}
#endif
