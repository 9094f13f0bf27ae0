// Race helper for the moment between the extractor's end and Setup's start,
// run under Wine beside the updater (a Windows process, so that it meets
// the updater's sharing modes as another program on Windows would):
//   setup_swapper EXTRACTOR PLANTED SETUP MILLISECONDS FOLDER...
// Waits until EXTRACTOR (the temporary extractor) has been there and is
// gone, then, round after round, tries to rename each FOLDER and SETUP
// away (putting back what moved), to put PLANTED at SETUP by a rename that
// replaces it, and to delete SETUP. It stops once Setup or the planted
// program has started (setup_record.txt, tiny_ran.txt), swap_stop.txt
// appears, the round limit is reached or MILLISECONDS have passed.
// Writes swap_ready.txt when it starts watching, and swap_record.txt at its
// end: "rounds=<rounds after the extractor went> wins=<tries that worked>
// planted=<0|1>".
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

constexpr unsigned RoundLimit = 100000;
constexpr size_t NameSize = 300;

bool Exists(const wchar_t* path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

void WriteRecord(const wchar_t* path, const char* text)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text, DWORD(strlen(text)), &written, nullptr);
    CloseHandle(file);
}

// A rename of path to a name beside it; what moved is put back at once,
// so that each try meets the tree as the updater left it.
bool RenameAway(const wchar_t* path)
{
    wchar_t moved[NameSize];
    _snwprintf(moved, NameSize, L"%s~moved", path);
    moved[NameSize - 1] = 0;
    if (!MoveFileExW(path, moved, 0)) return false;
    MoveFileExW(moved, path, 0);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 5) return 2;
    const wchar_t* extractor = argv[1];
    const wchar_t* planted = argv[2];
    const wchar_t* setup = argv[3];
    DWORD limit = DWORD(wcstoul(argv[4], nullptr, 10));
    // The planted program, moved in by a rename as another program would.
    const wchar_t* plantedCopy = L"planted_copy.exe";
    if (!CopyFileW(planted, plantedCopy, FALSE)) return 3;

    WriteRecord(L"swap_ready.txt", "ready\n");
    DWORD start = GetTickCount();
    bool seen = false;
    while (GetTickCount() - start < limit && !(seen && !Exists(extractor))) {
        if (Exists(extractor)) seen = true;
        if (Exists(L"swap_stop.txt")) break;
    }
    unsigned rounds = 0, wins = 0;
    bool plantedIn = false;
    while (seen && rounds < RoundLimit && GetTickCount() - start < limit) {
        if (Exists(L"setup_record.txt") || Exists(L"tiny_ran.txt") || Exists(L"swap_stop.txt")) break;
        ++rounds;
        for (int i = 5; i < argc; ++i) wins += RenameAway(argv[i]);
        wins += RenameAway(setup);
        if (!plantedIn && MoveFileExW(plantedCopy, setup, MOVEFILE_REPLACE_EXISTING)) {
            ++wins;
            plantedIn = true;
        }
        if (!plantedIn && DeleteFileW(setup)) ++wins;
    }
    char record[96];
    snprintf(record, sizeof record, "rounds=%u wins=%u planted=%d\n", rounds, wins, plantedIn ? 1 : 0);
    WriteRecord(L"swap_record.txt", record);
    return 0;
}
