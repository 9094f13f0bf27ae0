// write_limit.exe: what writing a tree costs on this platform, with no
// archive behind it. Reads a listing of the tree and writes it below the
// current folder from memory, with the calls that Tolvex.exe makes per
// file: the folders are made first, then each file is created new, written
// in pieces of at most 64 KiB, given its times, closed and given its
// attributes. THREADS threads take the files in the listing's order.
//   write_limit LISTING THREADS
// The listing has one line per entry, fields separated by tabs, paths
// relative with backslashes, folders before what they hold:
//   D <path>
//   F <size> <write time, seconds since 1970> <attributes> <path>
// Exit 0, or 1 with a line naming the step that failed. With an empty
// listing it only starts its threads and ends: the baseline of memory of a
// program with THREADS threads under Wine.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr uint32_t PieceSize = 64 * 1024;  // the most Tolvex.exe hands to one WriteFile
constexpr uint32_t ThreadLimit = 64;
constexpr uint64_t UnixEpochAsFileTime = 116444736000000000ull;

struct ListedFile {
    const char* path;
    uint64_t size;
    uint64_t writeTime;  // file time units
    DWORD attributes;
};

static ListedFile* Files = nullptr;
static uint32_t FileCount = 0;
static volatile LONG NextFile = 0;
static volatile LONG Failed = 0;
static uint8_t Piece[PieceSize];
// Every thread starts once all are made, so that all are alive at once:
// with an empty listing the program is the do-nothing baseline of a
// program with that many threads.
static HANDLE Go = nullptr;

static void Fail(const char* step, const char* path)
{
    if (InterlockedExchange(&Failed, 1) == 0)
        fprintf(stderr, "write_limit: %s %s failed: %lu\n", step, path, GetLastError());
}

static bool WriteOne(const ListedFile& f)
{
    HANDLE file = CreateFileA(f.path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Fail("CreateFile", f.path);
        return false;
    }
    for (uint64_t left = f.size; left != 0;) {
        DWORD count = left < PieceSize ? DWORD(left) : PieceSize;
        DWORD written = 0;
        if (!WriteFile(file, Piece, count, &written, nullptr) || written != count) {
            Fail("WriteFile", f.path);
            CloseHandle(file);
            return false;
        }
        left -= count;
    }
    FILETIME time;
    time.dwLowDateTime = DWORD(f.writeTime);
    time.dwHighDateTime = DWORD(f.writeTime >> 32);
    SetFileTime(file, &time, &time, &time);
    CloseHandle(file);
    if (f.attributes != FILE_ATTRIBUTE_ARCHIVE) SetFileAttributesA(f.path, f.attributes);
    return true;
}

static DWORD WINAPI Writer(void*)
{
    WaitForSingleObject(Go, INFINITE);
    for (;;) {
        LONG index = InterlockedIncrement(&NextFile) - 1;
        if (index >= LONG(FileCount) || Failed) return 0;
        if (!WriteOne(Files[index])) return 1;
    }
}

// Splits the next tab- or line-ended field off *text.
static char* Field(char** text)
{
    char* start = *text;
    char* p = start;
    while (*p && *p != '\t' && *p != '\n' && *p != '\r') ++p;
    char end = *p;
    *p = 0;
    if (end == '\r' && p[1] == '\n') ++p;
    *text = end ? p + 1 : p;
    return start;
}

static char* ReadListing(const char* path)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    DWORD size = GetFileSize(file, nullptr);
    char* text = static_cast<char*>(calloc(size + 1, 1));
    DWORD read = 0;
    bool ok = text && ReadFile(file, text, size, &read, nullptr) && read == size;
    CloseHandle(file);
    return ok ? text : nullptr;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: write_limit LISTING THREADS\n");
        return 1;
    }
    uint32_t threads = uint32_t(strtoul(argv[2], nullptr, 10));
    if (threads < 1) threads = 1;
    if (threads > ThreadLimit) threads = ThreadLimit;
    char* text = ReadListing(argv[1]);
    if (!text) {
        Fail("reading", argv[1]);
        return 1;
    }
    uint32_t lines = 0;
    for (const char* p = text; *p; ++p) lines += *p == '\n';
    Files = static_cast<ListedFile*>(calloc(lines + 1, sizeof(ListedFile)));
    for (uint8_t& b : Piece) b = uint8_t(&b - Piece);

    // The folders as the listing gives them, on this thread, as Tolvex.exe
    // makes them before the first file in them.
    for (char* p = text; *p;) {
        char* kind = Field(&p);
        if (kind[0] == 'D') {
            char* path = Field(&p);
            if (!CreateDirectoryA(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
                Fail("CreateDirectory", path);
                return 1;
            }
        } else if (kind[0] == 'F') {
            ListedFile& f = Files[FileCount++];
            f.size = strtoull(Field(&p), nullptr, 10);
            f.writeTime = uint64_t(strtoll(Field(&p), nullptr, 10)) * 10000000ull + UnixEpochAsFileTime;
            f.attributes = DWORD(strtoul(Field(&p), nullptr, 10));
            f.path = Field(&p);
        }
    }

    Go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE handles[ThreadLimit];
    uint32_t started = 0;
    for (; started < threads - 1; ++started) {
        handles[started] = CreateThread(nullptr, 64 * 1024, Writer, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                        nullptr);
        if (!handles[started]) break;
    }
    SetEvent(Go);
    Writer(nullptr);
    if (started != 0) WaitForMultipleObjects(started, handles, TRUE, INFINITE);
    return Failed ? 1 : 0;
}
