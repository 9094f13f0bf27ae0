// WriteLog: one time-stamped UTF-8 line per call, appended to the log file
// in the temporary folder, opened and closed again for every line.
#include <windows.h>

#include <cstdarg>
#include <cstdio>

#include "updater/handle_location.h"
#include "updater/log_line.h"
#include "updater/update_log.h"
#include "updater/updater_state.h"

uint32_t LogMask;
wchar_t logPath[OwnPathSize];

namespace {

// A line of LogTextLimit characters takes at most two bytes per character
// in a double-byte console code page, three in UTF-8.
constexpr uint32_t EchoBufferSize = 3 * LogTextLimit + 4;

// The console echo converts to the console's code page with '?' for what
// it cannot show; the run time's wide output would stop at such a character.
void EchoLine(const wchar_t* line)
{
    char bytes[EchoBufferSize];
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0) codePage = CP_ACP;
    int count = WideCharToMultiByte(codePage, 0, line, -1, bytes, EchoBufferSize, nullptr, nullptr);
    if (count <= 1) return;
    fwrite(bytes, 1, size_t(count - 1), StandardOutput());
    fflush(StandardOutput());
}

// The log is written only as the plain file of its own name: never through
// a link, never into a file that has other names. Opened without following
// a link, and made new (never through one) when it is missing; in a
// temporary folder that others can write to, a planted link would have the
// line appended to, or the file emptied of, whatever it names. A line for
// a log that fails the check is lost, as one for a log that cannot be
// opened; the next line checks again.
HANDLE OpenLogFile()
{
    HANDLE file = CreateFileW(logPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
        file = CreateFileW(logPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) return file;
    // The folder keeps its backslash: a root's path needs it.
    wchar_t folder[OwnPathSize];
    wchar_t name[OwnPathSize];
    CopyText(folder, OwnPathSize, logPath);
    uint32_t cut = 0;
    for (uint32_t at = 0; folder[at] != 0; ++at) {
        if (folder[at] == L'\\') cut = at + 1;
    }
    CopyText(name, OwnPathSize, folder + cut);
    folder[cut] = 0;
    BY_HANDLE_FILE_INFORMATION information;
    bool own = GetFileInformationByHandle(file, &information) &&
               (information.dwFileAttributes &
                (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
               information.nNumberOfLinks == 1 && HandleLiesAt(file, folder, name);
    if (!own) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

void AppendToFile(const uint8_t* bytes, uint32_t length)
{
    HANDLE file = OpenLogFile();
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD size = GetFileSize(file, nullptr);
    if (size != INVALID_FILE_SIZE && size > LogEmptyAbove) {
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
    }
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(file, bytes, length, &written, nullptr);
    CloseHandle(file);
}

}  // namespace

void WriteLog(uint32_t level, const wchar_t* format, ...)
{
    if ((level & LogMask) == 0) return;
    if (logPath[0] != 0) {
        wchar_t message[LogBufferSize];
        va_list args;
        va_start(args, format);
        // Returns -1 and leaves no NUL when the text is cut.
        _vsnwprintf(message, LogTextLimit, format, args);
        va_end(args);
        message[LogTextLimit] = 0;

        SYSTEMTIME now;
        GetLocalTime(&now);
        if (TrimLogMessage(message)) {
            LogTime time{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                         now.wMinute, now.wSecond, now.wMilliseconds};
            wchar_t line[LogBufferSize];
            BuildLogLine(time, level, message, line);
            if (LogMask & LogMaskEcho) EchoLine(line);
            uint8_t utf8[LogUtf8Size];
            uint32_t length = EncodeLogUtf8(line, utf8);
            if (length != 0) AppendToFile(utf8, length);
        }
    }
    if (level & LogLevelBreak) DebugBreak();
}
