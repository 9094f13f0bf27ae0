// A stand-in extractor of about 1 KiB, so that an update made with it is
// small enough to cut at every byte: it needs kernel32 only, leaves
// tiny_ran.txt in the current directory and ends with 0.
#include <windows.h>

extern "C" void TinyStart()
{
    HANDLE file = CreateFileW(L"tiny_ran.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    ExitProcess(0);
}
