// A DLL that must never be loaded: planted beside a program under a
// system DLL's name, it appends the loading program's path to
// planted_dll_loaded.txt in its own folder. It exports nothing, so a
// program that needed the real DLL's calls may fail afterwards; the
// record is written first either way.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t record[MAX_PATH + 32];
    DWORD length = GetModuleFileNameW(self, record, MAX_PATH);
    while (length > 0 && record[length - 1] != L'\\') --length;
    lstrcpyW(record + length, L"planted_dll_loaded.txt");
    HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        char program[MAX_PATH * 3];
        wchar_t wide[MAX_PATH];
        GetModuleFileNameW(nullptr, wide, MAX_PATH);
        int count = WideCharToMultiByte(CP_UTF8, 0, wide, -1, program, sizeof program - 1, nullptr, nullptr);
        if (count > 0) {
            program[count - 1] = '\n';
            DWORD written = 0;
            WriteFile(file, program, DWORD(count), &written, nullptr);
        }
        CloseHandle(file);
    }
    return TRUE;
}
