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
    DWORD kept = data.dwFileAttributes & KeptAttributes;
    facts->attributes = uint16_t(kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
    return true;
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

int SeekFileTo(FILE* file, uint64_t position)
{
    return _fseeki64(file, int64_t(position), SEEK_SET);
}

uint64_t SizeOfOpenFile(FILE* file)
{
    fseek(file, 0, SEEK_END);
    return uint64_t(_ftelli64(file));
}
// Positioned reads: verify and extract decode entries on the frame pool's
// threads, which share the package's handle; the offset travels in an
// OVERLAPPED record, so no thread moves a file pointer another relies on.
bool ReadFileAt(FILE* file, uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    *got = 0;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) return false;
    while (*got < count) {
        uint64_t at = position + *got;
        OVERLAPPED where = {};
        where.Offset = DWORD(at);
        where.OffsetHigh = DWORD(at >> 32);
        DWORD read = 0;
        if (!ReadFile(handle, buffer + *got, count - *got, &read, &where)) {
            return GetLastError() == ERROR_HANDLE_EOF;
        }
        if (read == 0) return true;
        *got += read;
    }
    return true;
}
#endif
