// A Windows program that tries, again and again, to move a folder away
// while Tolvex.exe writes below it, as a same-user program on Windows would:
//   rename_probe FOLDER STARTFILE LASTFILE STOPFILE
// From the moment STARTFILE exists until LASTFILE or STOPFILE exists (or
// 60 s), it
// renames FOLDER to FOLDER.moved and, when that worked, back at once. It
// prints "tries=N renamed=M error=E" (E the last failure's system error).
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "probe_arguments.h"

constexpr DWORD WaitLimit = 60000;

static bool Exists(const char* path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

int main()
{
    char *self = nullptr, *folder = nullptr, *start = nullptr, *last = nullptr, *stop = nullptr;
    char* rest = SkipToken(GetCommandLineA(), &self);
    rest = SkipToken(rest, &folder);
    rest = SkipToken(rest, &start);
    rest = SkipToken(rest, &last);
    SkipToken(rest, &stop);
    static char moved[MAX_PATH];
    if (strlen(folder) + 7 >= sizeof moved) return 2;
    strcpy(moved, folder);
    strcat(moved, ".moved");
    DWORD begin = GetTickCount();
    while (!Exists(start) && GetTickCount() - begin < WaitLimit) Sleep(0);
    unsigned tries = 0, renamed = 0;
    DWORD error = 0;
    while (!Exists(last) && !Exists(stop) && GetTickCount() - begin < WaitLimit) {
        ++tries;
        if (MoveFileExA(folder, moved, 0)) {
            ++renamed;
            MoveFileExA(moved, folder, 0);
        } else {
            error = GetLastError();
        }
    }
    std::printf("tries=%u renamed=%u error=%lu\n", tries, renamed, error);
    return 0;
}
