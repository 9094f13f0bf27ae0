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

// Where the log file must lie, as the system names it (see HandleLiesAt);
// found once, before logPath is set and so before the first line.
wchar_t logPlace[PlacePathSize];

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
    // Not GetFileInformationByHandle: its volume query costs Wine half a
    // millisecond, and the log is opened for every line.
    FILE_STANDARD_INFO standard;
    FILE_ATTRIBUTE_TAG_INFO tag;
    bool own = GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
               GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
               !standard.Directory && standard.NumberOfLinks == 1 &&
               (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
               HandleLiesAt(file, logPlace);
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

void SetLogPath(const wchar_t* tempFolder, const wchar_t* ownName)
{
    wchar_t path[OwnPathSize];
    if (!BuildLogPath(tempFolder, ownName, path)) return;
    wchar_t name[OwnPathSize];
    CopyText(name, OwnPathSize, ownName);
    AppendText(name, OwnPathSize, L".log");
    if (!FindPlace(tempFolder, name, logPlace)) return;
    CopyText(logPath, OwnPathSize, path);
}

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
