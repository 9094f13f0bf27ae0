// Tolvex.exe: extracts the archive appended to its own file into the
// current directory. Every step returns an ExtractResult; the first
// non-zero one ends the run through ExitWithResult, whose result is the
// process exit code.
#include <windows.h>

#include "extractor/archive/archive_host.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/extract_result.h"
#include "extractor/command_line.h"
#include "extractor/extraction_engine.h"
#include "extractor/held_output.h"
#include "extractor/own_seal.h"
#include "extractor/file_writers.h"
#include "extractor/frame_workers.h"
#include "extractor/tolvex_abort.h"
#include "extractor/tolvex_console.h"
#include "extractor/tolvex_strings.h"

#include <cstdlib>
#include <cstring>

constexpr uint32_t ResultTextSize = 512;
constexpr uint32_t SystemTextSize = 256;
// "Error %3d : ", the result text, "\r\n[%d] ... ", the system text, "\r\n".
constexpr uint32_t ErrorLineSize = 32 + ResultTextSize + 32 + SystemTextSize + 8;

static int32_t ArgumentCount = 0;
static char** Arguments = nullptr;
static HANDLE OwnFile = nullptr;  // zero-filled like every static here: no .data section
static char OwnPath[MAX_PATH + 1];
static DWORD SavedError = 0;
static char SystemText[SystemTextSize];
// Set by whichever ends the run first: the exit routine or the console
// control handler (which runs on a thread of its own).
static volatile LONG ExitClaimed = 0;

int32_t ArchiveFileSize(uint64_t* size)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(OwnFile, &info)) return SystemError;
    *size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    return Success;
}

// The file position after the last read. Frames are read one after the
// other, so a read moves the position only where it jumps: a read that
// names its position (an OVERLAPPED) costs Wine a trip to its server to
// post a completion. Only the main thread reads.
static uint64_t OwnFilePosition = 0;

int32_t ArchiveReadAt(uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    *got = 0;
    if (position != OwnFilePosition) {
        LARGE_INTEGER to;
        to.QuadPart = LONGLONG(position);
        if (!SetFilePointerEx(OwnFile, to, nullptr, FILE_BEGIN)) return SystemError;
        OwnFilePosition = position;
    }
    while (*got < count) {
        DWORD read = 0;
        if (!ReadFile(OwnFile, buffer + *got, count - *got, &read, nullptr)) {
            OwnFilePosition = ~uint64_t(0);  // unknown: the next read sets it
            return SystemError;
        }
        // An unpositioned read past the end delivers 0 bytes.
        if (read == 0) break;
        *got += read;
        OwnFilePosition += read;
    }
    return Success;
}

// Appends text to line (room for ErrorLineSize bytes, terminated).
static void AppendText(char* line, const char* text)
{
    size_t used = strlen(line);
    size_t length = strlen(text);
    if (length > ErrorLineSize - 1 - used) length = ErrorLineSize - 1 - used;
    memcpy(line + used, text, length);
    line[used + length] = 0;
}

// Appends value in decimal, right-aligned in width places (as "%3d").
static void AppendDecimal(char* line, int32_t value, uint32_t width)
{
    char reversed[12];
    uint32_t count = 0;
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    do {
        reversed[count++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) reversed[count++] = '-';
    char text[24];
    uint32_t length = 0;
    for (uint32_t pad = count; pad < width; ++pad) text[length++] = ' ';
    while (count > 0) text[length++] = reversed[--count];
    text[length] = 0;
    AppendText(line, text);
}

// Writes the error line of a non-zero result straight to the console:
// "Error %3d : ", the result's text, and for system errors the saved code
// and the system's text on a line of their own.
static void ReportResult(int32_t result)
{
    static char line[ErrorLineSize];
    static char text[ResultTextSize];
    line[0] = 0;
    AppendText(line, "Error ");
    AppendDecimal(line, result, 3);
    AppendText(line, " : ");
    LoadText(uint32_t(result + ResultTextBase), text, ResultTextSize);
    AppendText(line, text);
    if (result > 99) {
        AppendText(line, "\r\n[");
        AppendDecimal(line, int32_t(SavedError), 0);
        AppendText(line, "] ... ");
        AppendText(line, SystemText);
        AppendText(line, "\r\n");
    }
    DWORD written = 0;
    WriteConsoleA(GetStdHandle(STD_OUTPUT_HANDLE), line, DWORD(strlen(line)), &written, nullptr);
}

[[noreturn]] static void ExitWithResult(int32_t result)
{
    // The system's error comes first, before another call can change it.
    DWORD error = GetLastError();
    // The control handler is ending the run already; it ends the process.
    if (InterlockedExchange(&ExitClaimed, 1) != 0) {
        for (;;) Sleep(INFINITE);
    }
    if (result > 99) {
        SavedError = error;
        SystemText[0] = 0;
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       SavedError, 0, SystemText, SystemTextSize, nullptr);
    }
    // Nothing is freed or closed first: the process's end gives it all
    // back, and a worker may still be reading the directory's tables.
    if (result != Success) ReportResult(result);
    // Not ExitProcess: under Wine, ending that way while the decoding and
    // writing threads wait made the process die of a segmentation fault
    // now and then (about 1 in 600 runs started from a Unix shell, none in
    // 6,000 this way); nothing here needs the DLLs' detach routines.
    TerminateProcess(GetCurrentProcess(), UINT(result));
    for (;;) Sleep(INFINITE);
}

// Ctrl+C, Ctrl+Break and closing the console end the run with Aborted:
// the file being written is deleted (files completed before it stay), the
// console input mode that a key or password question changed is put back,
// and the process ends at once, whatever its main thread is doing (it may
// wait in a console read that the event does not end).
static BOOL WINAPI OnConsoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    if (InterlockedExchange(&ExitClaimed, 1) != 0) return TRUE;
    AbandonTarget();
    ReleaseHeldOutput(HeldMark());
    RestoreConsoleInputMode();
    ReportResult(Aborted);
    // Not ExitProcess: the main thread may hold a lock that the DLLs'
    // detach routines would wait for.
    TerminateProcess(GetCurrentProcess(), UINT(Aborted));
    return TRUE;
}

// Later DLL loads come from the system folder only. The call is looked up
// at run time: systems without the update that brought it lack it. The
// program imports kernel32.dll alone, so nothing was loaded before this.
static void LimitDllSearch()
{
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesCall)(DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto limit = reinterpret_cast<SetDefaultDllDirectoriesCall>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (limit) limit(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

static void WriteTitle()
{
    static char title[MessageBufferSize * 2 + 4];
    uint32_t length = LoadText(TextTitle, title, MessageBufferSize);
    title[length++] = '\r';
    title[length++] = '\n';
    length += LoadText(TextNotice, title + length, MessageBufferSize);
    title[length++] = '\r';
    title[length++] = '\n';
    WriteToOutput(title, length);
}

// The name of the program's own file: the first argument with ".exe"
// completed, or, when the command line gives no argument, the module's path.
static const char* OwnFileName()
{
    // Not GetCommandLineA: its best-fit look-alike of the program's name
    // may be another file in the current directory.
    const wchar_t* wide = GetCommandLineW();
    int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    char* commandLine = size > 0 ? static_cast<char*>(calloc(uint32_t(size), 1)) : nullptr;
    if (!commandLine) ExitWithResult(SystemError);
    if (ToExactAnsi(wide, -1, commandLine, uint32_t(size)) == 0) ExitWithResult(SystemError);
    int32_t split = SplitCommandLine(commandLine, &ArgumentCount, &Arguments);
    free(commandLine);
    if (split == SplitTooLong) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        ExitWithResult(SystemError);
    }
    if (split < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ExitWithResult(SystemError);
    }
    if (ArgumentCount == 0) {
        static wchar_t widePath[MAX_PATH + 1];
        DWORD length = GetModuleFileNameW(nullptr, widePath, MAX_PATH + 1);
        if (length == 0 || length > MAX_PATH) ExitWithResult(SystemError);
        uint32_t bytes = ToExactAnsi(widePath, int(length), OwnPath, MAX_PATH);
        if (bytes == 0) ExitWithResult(SystemError);
        OwnPath[bytes] = 0;
        return OwnPath;
    }
    if (!AddExeEnding(&Arguments[0])) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ExitWithResult(SystemError);
    }
    return Arguments[0];
}

// The process entry (the C runtime's start-up is not linked: nothing here
// needs it, and the program stays small). The runtime's argument vector
// would not be used anyway.
extern "C" void TolvexStart()
{
    LimitDllSearch();
    PrepareTargetLock();
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    WriteTitle();
    const char* name = OwnFileName();
    OwnFile = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
                          nullptr);
    if (OwnFile == INVALID_HANDLE_VALUE) ExitWithResult(SystemError);
    int32_t result = CheckOwnSeal();
    if (result == Success) result = ReadDirectory();
    if (result != Success) ExitWithResult(result);
    StartFrameWorkers();
    StartFileWriters();
    result = ExtractAll();
    ExitWithResult(result);
}
