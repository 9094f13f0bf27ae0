// Loads version.dll by its bare name, as a system DLL loads a dependency.
// With the argument "guarded" it first restricts DLL loads to the system
// folder, as the programs do. Exit code 0: loaded, 1: not found.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 2 && wcscmp(argv[1], L"guarded") == 0) {
        SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    return LoadLibraryW(L"version.dll") != nullptr ? 0 : 1;
}
