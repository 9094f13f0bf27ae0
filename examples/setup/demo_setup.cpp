// The demo installer: Disk1\Setup.exe of the example update. It installs
// nothing; it writes what it was given to "DemoSetup-record.txt" in the
// current folder (outside the unpacked tree, which the updater removes
// afterwards) and ends with exit code 0.
#include <windows.h>

#include <cstdio>

namespace {

constexpr DWORD TextRoom = 32768;

// The UTF-16 text as UTF-8 into the record.
void WriteText(HANDLE file, const wchar_t* text)
{
    static char bytes[TextRoom * 3];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
    DWORD written = 0;
    if (n > 1) WriteFile(file, bytes, DWORD(n - 1), &written, nullptr);
}

}  // namespace

int wmain()
{
    static wchar_t line[TextRoom], own[MAX_PATH + 1], folder[MAX_PATH + 1];
    HANDLE record = CreateFileW(L"DemoSetup-record.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (record == INVALID_HANDLE_VALUE) return 1;
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    GetCurrentDirectoryW(MAX_PATH, folder);
    _snwprintf(line, TextRoom - 1, L"Demo Setup ran\r\ncommand line: %ls\r\nprogram: %ls\r\ncurrent folder: %ls\r\n",
               GetCommandLineW(), own, folder);
    WriteText(record, line);

    // What the installer found beside itself: the unpacked tree.
    wchar_t* slash = wcsrchr(own, L'\\');
    if (slash != nullptr) {
        wcscpy(slash + 1, L"*");
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(own, &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (found.cFileName[0] == L'.') continue;
                _snwprintf(line, TextRoom - 1, L"beside it: %ls%ls\r\n", found.cFileName,
                           (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? L"\\" : L"");
                WriteText(record, line);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
    }
    CloseHandle(record);
    wprintf(L"Demo Setup: recorded its parameters in DemoSetup-record.txt\n");
    return 0;
}
