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
#include "extractor/tolvex_console.h"
#include "extractor/tolvex_strings.h"

#include <cstring>

constexpr uint32_t ResultTextSize = 512;
constexpr uint32_t SystemTextSize = 256;
// "Error %3d : ", the result text, "\r\n[%d] ... ", the system text, "\r\n".
constexpr uint32_t ErrorLineSize = 32 + ResultTextSize + 32 + SystemTextSize + 8;

static int32_t ArgumentCount = 0;
static char** Arguments = nullptr;
static HANDLE OwnFile = INVALID_HANDLE_VALUE;
static char OwnPath[MAX_PATH + 1];
static DWORD SavedError = 0;
static char SystemText[SystemTextSize];

int32_t ArchiveFileSize(uint64_t* size)
{
    DWORD high = 0;
    DWORD low = GetFileSize(OwnFile, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return SystemError;
    *size = uint64_t(high) << 32 | low;
    return Success;
}

int32_t ArchiveReadAt(uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    *got = 0;
    LONG high = LONG(position >> 32);
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(OwnFile, LONG(uint32_t(position)), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return SystemError;
    while (*got < count) {
        DWORD read = 0;
        if (!ReadFile(OwnFile, buffer + *got, count - *got, &read, nullptr)) return SystemError;
        if (read == 0) break;
        *got += read;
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

[[noreturn]] static void ExitWithResult(int32_t result)
{
    // The system's error comes first, before another call can change it.
    if (result > 99) {
        SavedError = GetLastError();
        SystemText[0] = 0;
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       SavedError, 0, SystemText, SystemTextSize, nullptr);
    }
    if (OwnFile != INVALID_HANDLE_VALUE) CloseHandle(OwnFile);
    FreeDirectory();
    if (result != Success) {
        static char line[ErrorLineSize];
        static char text[ResultTextSize];
        wsprintfA(line, "Error %3d : ", int(result));
        LoadText(uint32_t(result + ResultTextBase), text, ResultTextSize);
        AppendText(line, text);
        if (result > 99) {
            wsprintfA(text, "\r\n[%d] ... ", int(SavedError));
            AppendText(line, text);
            AppendText(line, SystemText);
            AppendText(line, "\r\n");
        }
        DWORD written = 0;
        WriteConsoleA(GetStdHandle(STD_OUTPUT_HANDLE), line, DWORD(strlen(line)), &written, nullptr);
    }
    FreeArguments(ArgumentCount, Arguments);
    ExitProcess(UINT(result));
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
    int32_t split = SplitCommandLine(GetCommandLineA(), &ArgumentCount, &Arguments);
    if (split == SplitTooLong) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        ExitWithResult(SystemError);
    }
    if (split < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ExitWithResult(SystemError);
    }
    if (ArgumentCount == 0) {
        DWORD length = GetModuleFileNameA(nullptr, OwnPath, MAX_PATH + 1);
        if (length == 0 || length > MAX_PATH) ExitWithResult(SystemError);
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
    WriteTitle();
    const char* name = OwnFileName();
    OwnFile = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
                          nullptr);
    if (OwnFile == INVALID_HANDLE_VALUE) ExitWithResult(SystemError);
    int32_t result = ReadDirectory();
    if (result != Success) ExitWithResult(result);
    result = ExtractAll();
    ExitWithResult(result);
}
