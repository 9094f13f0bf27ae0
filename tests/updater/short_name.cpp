// Prints the short (8.3) form of a path, for the tests that spell a folder
// by its short name: Wine makes up its own short names.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) return 2;
    wchar_t shortPath[MAX_PATH];
    DWORD length = GetShortPathNameW(argv[1], shortPath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 1;
    char text[MAX_PATH];  // a short path is ASCII
    int count = WideCharToMultiByte(CP_ACP, 0, shortPath, -1, text, MAX_PATH, nullptr, nullptr);
    if (count <= 0) return 1;
    puts(text);
    return 0;
}
