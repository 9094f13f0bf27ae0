// The tool's system calls on Windows (ANSI names, as the archive holds them).
#ifdef _WIN32
#include <windows.h>
#include <io.h>

#include <cstdio>

#include "vexopack/vexopack_tool.h"

namespace {

// File times count 100 ns steps from 1601-01-01 UTC.
constexpr int64_t UnixEpochInFileTime = 116444736000000000LL;
constexpr int64_t FileTimeSecond = 10000000LL;
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

int64_t ToUnix(const FILETIME& t)
{
    int64_t v = int64_t(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime);
    v -= UnixEpochInFileTime;
    return v >= 0 ? v / FileTimeSecond : -((-v + FileTimeSecond - 1) / FileTimeSecond);
}

FILETIME ToFileTime(int64_t seconds)
{
    uint64_t v = uint64_t(seconds * FileTimeSecond + UnixEpochInFileTime);
    FILETIME t;
    t.dwLowDateTime = DWORD(v);
    t.dwHighDateTime = DWORD(v >> 32);
    return t;
}

}  // namespace

bool GetFileFacts(const std::string& path, FileFacts* facts)
{
    *facts = FileFacts{};
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    facts->exists = true;
    facts->isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts->isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts->isFile = !facts->isFolder && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    facts->size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    facts->writeTime = ToUnix(data.ftLastWriteTime);
    facts->creationTime = ToUnix(data.ftCreationTime);
    DWORD kept = data.dwFileAttributes & KeptAttributes;
    facts->attributes = uint16_t(kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
    return true;
}

bool SetFileTimes(const std::string& path, int64_t creationTime, int64_t writeTime, int64_t accessTime)
{
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILETIME c = ToFileTime(creationTime), a = ToFileTime(accessTime), w = ToFileTime(writeTime);
    BOOL ok = SetFileTime(file, &c, &a, &w);
    CloseHandle(file);
    return ok != 0;
}

bool SetFileAttributesTo(const std::string& path, uint16_t attributes)
{
    return SetFileAttributesA(path.c_str(), attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL) != 0;
}

bool MakeWritable(const std::string& path)
{
    return SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL) != 0;
}

bool IsTerminal(int fd)
{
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

std::string ToolProgramPath()
{
    char buffer[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "";
    return std::string(buffer, n);
}

char PathSeparator()
{
    return '\\';
}
#endif
