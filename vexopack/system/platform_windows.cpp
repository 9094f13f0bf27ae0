// The tool's system calls on Windows. Names are UTF-8 inside the tool and
// go to the wide calls as UTF-16 (wide_name.h), so no name depends on the
// machine's ANSI code page.
#ifdef _WIN32
#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <vector>

#include "extractor/archive/case_forms.h"
#include "vexopack/system/platform.h"
#include "vexopack/system/wide_name.h"

namespace {

// File times count 100 ns steps from 1601-01-01 UTC.
constexpr int64_t UnixEpochInFileTime = 116444736000000000LL;
constexpr int64_t FileTimeSecond = 10000000LL;
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
// Room for the program's own path: the longest path the wide calls take.
constexpr DWORD ProgramPathRoom = 32768;

// The command line as UTF-8, for the tool's run; the pointers of
// ArgumentPointers point into Arguments.
std::vector<std::string> Arguments;
std::vector<char*> ArgumentPointers;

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
    std::wstring wide;
    if (!WideFromUtf8(path, &wide) || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
        return false;
    facts->exists = true;
    facts->isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts->isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts->isFile = !facts->isFolder && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    facts->linkDangles = facts->isLink && !facts->isFolder && !facts->isFile;
    facts->size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    facts->writeTime = ToUnix(data.ftLastWriteTime);
    DWORD kept = data.dwFileAttributes & KeptAttributes;
    facts->attributes = uint16_t(kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
    return true;
}

std::string ToolProgramPath()
{
    std::wstring buffer(ProgramPathRoom, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &buffer[0], ProgramPathRoom);
    std::string path;
    if (n == 0 || n >= ProgramPathRoom || !Utf8FromWide(buffer.c_str(), n, &path)) return "";
    return path;
}

// argv holds the command line in the ANSI code page, where a name it
// cannot spell has become '?'; the UTF-16 command line has every name.
std::string TakeToolArguments(int* argc, char*** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return "cannot read the command line";
    std::string error;
    Arguments.assign(size_t(count), std::string());
    for (int i = 0; i < count && error.empty(); ++i)
        if (!Utf8FromWide(wide[i], wcslen(wide[i]), &Arguments[size_t(i)]))
            error = "argument " + std::to_string(i) + " is no Unicode text (a lone surrogate)";
    LocalFree(wide);
    if (!error.empty()) return error;
    ArgumentPointers.clear();
    for (std::string& argument : Arguments) ArgumentPointers.push_back(&argument[0]);
    ArgumentPointers.push_back(nullptr);
    *argc = count;
    *argv = ArgumentPointers.data();
    return "";
}

char PathSeparator()
{
    return '\\';
}

std::string NameCaseKey(const std::string& name)
{
    std::wstring wide;
    std::string key;
    if (!WideFromUtf8(name, &wide) || wide.empty()) return name;
    // The table Windows compares file names with, the same in every locale,
    // and the characters that glibc's towupper joins besides, as the
    // directory reader folds names.
    LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, &wide[0], int(wide.size()), &wide[0], int(wide.size()));
    JoinCaseForms(reinterpret_cast<uint16_t*>(&wide[0]), uint32_t(wide.size()));
    return Utf8FromWide(wide.c_str(), wide.size(), &key) ? key : name;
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
