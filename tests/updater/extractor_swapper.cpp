// Race helper for the updater's temporary extractor, run under Wine beside
// the updater (a Windows process, so that it meets the updater's sharing
// modes as an attacker on Windows would):
//   extractor_swapper MODE TARGET PLANTED MILLISECONDS
// Once TARGET exists it tries, again and again, to make TARGET run
// PLANTED's bytes instead, until one try succeeds, swap_stop.txt appears
// or MILLISECONDS have passed:
//   rename    MoveFileExW(PLANTED, TARGET, MOVEFILE_REPLACE_EXISTING): another file under the name;
//   rewrite   TARGET opened for writing, PLANTED's bytes written over it and the rest cut off.
// Writes swap_ready.txt when it starts watching, and swap_record.txt at its
// end: "tries=<tries while TARGET existed> swapped=<0|1>".
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

constexpr DWORD PlantedLimit = 1 << 20;

char planted[PlantedLimit];
DWORD plantedSize;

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

bool Rewrite(const wchar_t* target)
{
    HANDLE file = CreateFileW(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool done = WriteFile(file, planted, plantedSize, &written, nullptr) && written == plantedSize &&
                SetEndOfFile(file);
    CloseHandle(file);
    return done;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 5) return 2;
    const wchar_t* mode = argv[1];
    const wchar_t* target = argv[2];
    const wchar_t* plantedPath = argv[3];
    DWORD limit = DWORD(wcstoul(argv[4], nullptr, 10));
    bool rename = wcscmp(mode, L"rename") == 0;
    if (!rename && wcscmp(mode, L"rewrite") != 0) return 2;

    HANDLE source = CreateFileW(plantedPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (source == INVALID_HANDLE_VALUE) return 3;
    ReadFile(source, planted, PlantedLimit, &plantedSize, nullptr);
    CloseHandle(source);

    WriteRecord(L"swap_ready.txt", "ready\n");
    DWORD start = GetTickCount();
    unsigned tries = 0;
    bool swapped = false;
    for (unsigned loop = 0; !swapped && GetTickCount() - start < limit; ++loop) {
        if ((loop & 63) == 0 && Exists(L"swap_stop.txt")) break;
        if (!Exists(target)) continue;
        ++tries;
        swapped = rename ? MoveFileExW(plantedPath, target, MOVEFILE_REPLACE_EXISTING) != 0 : Rewrite(target);
    }
    char record[64];
    snprintf(record, sizeof record, "tries=%u swapped=%d\n", tries, swapped ? 1 : 0);
    WriteRecord(L"swap_record.txt", record);
    return 0;
}
